// What a browser test arranges directly at the cloud stand-in, as another of the account's
// machines or another account would: inventories submitted by scan, hidden plug-ins, accounts,
// catalog images.

/** One request at the stand-in: a JSON body, or a FormData one sent as multipart. */
async function request(standin, method, path, body, token) {
  const form = body instanceof FormData;
  const response = await fetch(standin.url + path, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body === undefined || form ? {} : { 'Content-Type': 'application/json' }),
    },
    body: body === undefined || form ? body : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** Creates an account at the stand-in itself (with the code it prints) and signs it in. */
export async function registerAccount(standin, email, password) {
  await request(standin, 'POST', '/auth/email-verification/request', { email, purpose: 'register' });
  const code = await standin.codeFor(email, 'register');
  await request(standin, 'POST', '/auth/email-verification/verify', { email, purpose: 'register', code });
  await request(standin, 'POST', '/auth/register', { email, password });
  return cloudAccount(standin, email, password);
}

/** Signs in at the stand-in; the returned client makes requests with that account's token. */
export async function cloudAccount(standin, email, password) {
  const { token } = await request(standin, 'POST', '/auth/login', { email, password });
  return {
    /**
     * Submits a machine's whole inventory (created when new); resolves with the machine's id.
     * Plug-ins: {name, vendor?, vendor_url?, vendor_email?, version?, type?, categories?,
     * bundle_identifier?}.
     */
    async submitInventory(machine, plugins) {
      const items = plugins.map((p) => ({
        name: p.name,
        vendor: p.vendor ?? null,
        vendor_url: p.vendor_url ?? null,
        vendor_email: p.vendor_email ?? null,
        version: p.version ?? null,
        type: p.type ?? 'fx',
        categories: p.categories ?? (p.type === 'instrument' ? null : ['Other']),
        bundle_identifier: p.bundle_identifier ?? null,
      }));
      const reply = await request(
        standin,
        'POST',
        '/plugins/scan-submit',
        { machine, plugins: items, mode: 'full', prune: true, removed_bundle_ids: [] },
        token,
      );
      return reply.machineId;
    },
    hide: (bundleIdentifier) => request(standin, 'POST', `/profile/hidden-plugins/${encodeURIComponent(bundleIdentifier)}`, {}, token),
    /** An administrator's upload of a catalog entry's image; resolves with its address. */
    async uploadImage(bundleIdentifier, bytes, type = 'image/png') {
      const form = new FormData();
      form.append('file', new Blob([bytes], { type }), 'picture.png');
      const reply = await request(standin, 'POST', `/admin/catalog/${encodeURIComponent(bundleIdentifier)}/image`, form, token);
      return reply.url;
    },
  };
}
