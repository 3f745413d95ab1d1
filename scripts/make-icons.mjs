#!/usr/bin/env node
// Draws the application icon with ImageMagick and writes every icon file under icons/:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns (the ICNS container is
// assembled here from PNG images, as macOS reads them since 10.7).
//   node scripts/make-icons.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'icons');
const work = mkdtempSync(join(tmpdir(), 'varnoth-icons-'));

// No time stamps in the files, so that the same drawing gives the same bytes.
const pngFlags = ['-strip', '-define', 'png:exclude-chunks=date,time', '-depth', '8'];

function convert(...args) {
  execFileSync('convert', args, { stdio: ['ignore', 'inherit', 'inherit'] });
}

// The artwork, 1024 x 1024: a rounded square in the theme's indigo-to-violet, with a white "V"
// whose three ends are nodes (machines joined by the account).
function drawMaster(file) {
  convert(
    '-size', '1024x1024', 'xc:none',
    '(', '-size', '824x824', '-define', 'gradient:angle=135', 'gradient:#818cf8-#5b21b6', ')',
    '-geometry', '+100+100', '-composite',
    '(', '-size', '1024x1024', 'xc:black', '-fill', 'white',
    '-draw', 'roundrectangle 100,100 923,923 185,185', ')',
    '-alpha', 'off', '-compose', 'CopyOpacity', '-composite', '-compose', 'over',
    '-fill', 'none', '-stroke', 'white', '-strokewidth', '96',
    '-draw', 'stroke-linecap round stroke-linejoin round polyline 320,340 512,700 704,340',
    '-stroke', 'none', '-fill', 'white',
    '-draw', 'circle 320,340 320,410', '-draw', 'circle 704,340 704,410', '-draw', 'circle 512,700 512,770',
    '-fill', '#6d28d9',
    '-draw', 'circle 320,340 320,372', '-draw', 'circle 704,340 704,372', '-draw', 'circle 512,700 512,732',
    ...pngFlags, `PNG32:${file}`,
  );
}

function resized(master, size) {
  const file = join(work, `${size}.png`);
  convert(master, '-filter', 'Lanczos', '-resize', `${size}x${size}`, ...pngFlags, `PNG32:${file}`);
  return file;
}

// ICNS: "icns", the total length, then one entry per image: its type, its length (with the
// eight bytes of the entry header) and the PNG data. All numbers are big-endian.
function icns(entries) {
  const parts = entries.map(([type, file]) => {
    const data = readFileSync(file);
    const header = Buffer.alloc(8);
    header.write(type, 0, 'latin1');
    header.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([header, data]);
  });
  const header = Buffer.alloc(8);
  header.write('icns', 0, 'latin1');
  header.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([header, ...parts]);
}

try {
  const master = join(work, 'master.png');
  drawMaster(master);
  const png = Object.fromEntries([16, 24, 32, 48, 64, 128, 256, 512, 1024].map((s) => [s, resized(master, s)]));

  writeFileSync(join(out, '32x32.png'), readFileSync(png[32]));
  writeFileSync(join(out, '128x128.png'), readFileSync(png[128]));
  writeFileSync(join(out, '128x128@2x.png'), readFileSync(png[256]));
  convert(png[16], png[24], png[32], png[48], png[64], png[256], join(out, 'icon.ico'));
  writeFileSync(
    join(out, 'icon.icns'),
    icns([
      ['icp4', png[16]], ['icp5', png[32]], ['icp6', png[64]],
      ['ic07', png[128]], ['ic08', png[256]], ['ic09', png[512]], ['ic10', png[1024]],
      ['ic11', png[32]], ['ic12', png[64]], ['ic13', png[256]], ['ic14', png[512]],
    ]),
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}
