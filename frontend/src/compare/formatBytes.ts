// A byte count as a short text: "512 B", "1.5 KB", "12.3 MB", "1.25 GB". The unit is chosen
// from the exact count before the decimals are rounded, so 1,048,575 reads "1024.0 KB".

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}
