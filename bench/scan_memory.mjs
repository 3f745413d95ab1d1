// Resident memory of the back end over repeated scans: a synthetic tree of Linux VST3 bundles
// (module information, an architecture folder) under the home folder of a back end run behind
// its automation bridge, next to the cloud stand-in; one account; then SCANS scans one after
// another, each followed by a pause, with the back end's VmRSS and VmHWM after each.
//
//   node bench/scan_memory.mjs [--bundles N] [--scans K] [--force] [--trim] [--wrap 'TOOL ARGS']
//
// --force runs every scan as "Force full scan" (each one reads every bundle, submits all of
// them and rebuilds the library); without it the first scan reads and submits everything and
// the later ones find nothing changed. --wrap starts the back end under a tool (for example
// "heaptrack -o /tmp/scan"); the figures are then the tool's process's. --trim asks the back
// end's allocator, through gdb, to hand its free pages back after the last scan and reports
// the resident memory again: what it gives back was held free, not leaked.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { argv } from 'node:process';
import { invokeBridge, signUpDirect, startBackend, startStandin, tempDir } from '../tests/e2e/harness.mjs';

function option(name, fallback) {
  const i = argv.indexOf(name);
  return i < 0 ? fallback : argv[i + 1];
}
const bundles = Number(option('--bundles', 5000));
const scans = Number(option('--scans', 5));
const force = argv.includes('--force');
const wrap = option('--wrap', '');
const trim = argv.includes('--trim');

function bundle(root, i) {
  const name = `Bench ${String(i).padStart(5, '0')}`;
  const dir = join(root, `Vendor ${i % 50}`, `${name}.vst3`, 'Contents');
  mkdirSync(join(dir, 'Resources'), { recursive: true });
  mkdirSync(join(dir, 'x86_64-linux'), { recursive: true });
  writeFileSync(
    join(dir, 'Resources', 'moduleinfo.json'),
    JSON.stringify({
      Name: name,
      'Factory Info': { Vendor: `Vendor ${i % 50}`, URL: 'https://vendor.example', 'E-Mail': 'info@vendor.example' },
      Classes: [
        { CID: `${i}`.padStart(32, '0'), Category: 'Audio Module Class', Name: name, Version: '1.2.3', 'Sub Categories': i % 7 ? 'Fx|EQ' : 'Instrument|Synth' },
      ],
    }),
  );
}

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kb('VmRSS') / 1024, hwm: kb('VmHWM') / 1024 };
}

const data = tempDir('scan-memory');
const standin = await startStandin();
let backend;
try {
  const vst3 = join(data.path, 'home', '.vst3');
  for (let i = 0; i < bundles; i++) bundle(vst3, i);
  const launch = wrap ? (args) => [...wrap.split(' '), ...args] : undefined;
  backend = await startBackend({ dataHome: data.path, apiBase: standin.url, ...(launch ? { launch } : {}) });
  await signUpDirect(backend, standin, 'memory@example.test', 'memory-password');
  const settle = () => new Promise((r) => setTimeout(r, 1000));
  await settle();
  const start = memory(backend.pid);
  console.log(`${bundles} bundles, ${scans} ${force ? 'forced' : 'unforced'} scans`);
  console.log(`before    RSS ${start.rss.toFixed(1)} MiB, peak ${start.hwm.toFixed(1)} MiB`);
  let first;
  for (let k = 1; k <= scans; k++) {
    const t0 = Date.now();
    const out = await invokeBridge(backend, 'scan_plugins', { force });
    const ms = Date.now() - t0;
    await settle();
    const m = memory(backend.pid);
    first ??= m.rss;
    console.log(
      `scan ${k}    RSS ${m.rss.toFixed(1)} MiB (${(m.rss / first).toFixed(2)}x the first), peak ${m.hwm.toFixed(1)} MiB, ` +
        `${ms} ms, ${out.total_scanned} found, ${out.extracted} read, ${out.cache.machines[0]?.plugins.length ?? 0} in the library`,
    );
  }
  if (trim) {
    execFileSync('gdb', ['-p', String(backend.pid), '-batch', '-ex', 'call (int) malloc_trim(0)'], { stdio: 'ignore' });
    const m = memory(backend.pid);
    console.log(`trimmed   RSS ${m.rss.toFixed(1)} MiB (${(m.rss / first).toFixed(2)}x the first)`);
  }
} finally {
  await backend?.stop();
  await standin.stop();
  data.remove();
}
