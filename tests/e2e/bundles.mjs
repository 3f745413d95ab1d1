// VST3 bundles as a browser test puts them into a plug-in folder for the scan to find: a
// bundle folder with its Linux binary folder and a moduleinfo.json naming one class.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Writes ROOT/NAME.vst3 by Acme Audio, of the given sub-categories ("Fx|Reverb", "Instrument"). */
export function writeBundle(root, name, subcategories) {
  const dir = join(root, `${name}.vst3`, 'Contents');
  mkdirSync(join(dir, 'Resources'), { recursive: true });
  mkdirSync(join(dir, 'x86_64-linux'), { recursive: true });
  writeFileSync(
    join(dir, 'Resources', 'moduleinfo.json'),
    JSON.stringify({
      'Factory Info': { Vendor: 'Acme Audio', URL: 'https://acme.example', 'E-Mail': '' },
      Classes: [{ Category: 'Audio Module Class', Name: name, Version: '1.0', 'Sub Categories': subcategories }],
    }),
  );
}
