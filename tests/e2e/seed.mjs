// Libraries made directly on the cloud stand-in, for browser tests that start from a library
// rather than from a scan.
import { invokeBridge } from './harness.mjs';

async function call(base, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** A session of its own on the stand-in for an existing account. */
export async function sessionToken(standin, email, password) {
  return (await call(standin.url, 'POST', '/auth/login', { email, password })).token;
}

/**
 * Submits one machine's whole inventory, as a scan of that machine would. Items take the
 * library's field names: name, vendor, vendor_url, vendor_email, version, type ("instrument"
 * or "fx"), categories, bundle_identifier.
 */
export function submitInventory(standin, token, machine, plugins) {
  return call(standin.url, 'POST', '/plugins/scan-submit', { machine, plugins, mode: 'full', prune: true }, token);
}

/** This computer as the back end names it: {name, model}. */
export async function thisMachine(backend) {
  const [name, model] = await invokeBridge(backend, 'get_current_machine_info');
  return { name, model };
}
