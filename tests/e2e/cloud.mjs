// What a browser test arranges on the account directly at the cloud stand-in, as another of the
// account's machines would: inventories submitted by scan, hidden plug-ins.

/** Signs in at the stand-in; the returned client makes requests with that account's token. */
export async function cloudAccount(standin, email, password) {
  async function request(method, path, body, token) {
    const response = await fetch(standin.url + path, {
      method,
      headers: {
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }
  const { token } = await request('POST', '/auth/login', { email, password });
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
        'POST',
        '/plugins/scan-submit',
        { machine, plugins: items, mode: 'full', prune: true, removed_bundle_ids: [] },
        token,
      );
      return reply.machineId;
    },
    hide: (bundleIdentifier) => request('POST', `/profile/hidden-plugins/${encodeURIComponent(bundleIdentifier)}`, {}, token),
  };
}
