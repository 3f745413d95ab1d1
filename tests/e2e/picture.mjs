// Pictures that the browser tests give catalog entries and plug-ins.
import { crc32, deflateSync } from 'node:zlib';

/** A PNG of a plug-in's face: a dark panel with a row of knobs on a violet-to-teal ground. */
export function pluginPicture(width = 640, height = 360) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  const knobs = [0.2, 0.4, 0.6, 0.8].map((x) => [x * width, height * 0.55]);
  const radius = (34 * Math.min(width, height)) / 360;
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const t = x / width;
      let rgb = [Math.round(99 + 40 * t), Math.round(70 + 110 * t), Math.round(200 - 30 * t)];
      const inPanel = x > width * 0.08 && x < width * 0.92 && y > height * 0.2 && y < height * 0.85;
      if (inPanel) rgb = [24, 27, 38];
      for (const [kx, ky] of knobs) {
        const d = Math.hypot(x - kx, y - ky);
        if (d < radius) rgb = d > radius - 4 ? [167, 139, 250] : [48, 52, 70];
      }
      rows.set(rgb, row + 1 + x * 3);
    }
  }
  return png(width, height, rows);
}

/** A PNG of one colour, `width` by `height`. */
export function solidPicture(width, height, rgb) {
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  return png(width, height, Buffer.concat(Array.from({ length: height }, () => row)));
}

/** An 8-bit RGB PNG of `rows`: each row a filter byte (0) and its pixels. */
function png(width, height, rows) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
