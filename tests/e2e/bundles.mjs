// Plug-in bundles for the scans of the browser tests: a Linux VST3 bundle described by its
// module information alone.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/**
 * Writes the bundle at `relative` under `root` (for example "Acme/Warm Verb.vst3"), of the
 * plug-in `name` with its sub-categories ("Fx|Reverb"); with `subcategories` null, an empty
 * bundle that a scan skips.
 */
export function vst3Bundle(root, relative, name, subcategories, { vendor = 'Acme Audio', version = '2.1' } = {}) {
  const dir = join(root, relative);
  mkdirSync(join(dir, 'Contents', 'Resources'), { recursive: true });
  mkdirSync(join(dir, 'Contents', 'x86_64-linux'), { recursive: true });
  if (subcategories === null) return;
  writeFileSync(
    join(dir, 'Contents', 'Resources', 'moduleinfo.json'),
    JSON.stringify({
      Name: name,
      'Factory Info': { Vendor: vendor, URL: 'https://acme.example', 'E-Mail': '' },
      Classes: [{ Category: 'Audio Module Class', Name: name, Version: version, 'Sub Categories': subcategories }],
    }),
  );
}
