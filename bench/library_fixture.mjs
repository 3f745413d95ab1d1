// The synthetic libraries the page benchmarks submit, and their figures' summaries.

// `count` plug-ins, every tenth an instrument, the effects spread over five categories.
export function benchInventory(count) {
  return Array.from({ length: count }, (_, i) => {
    const k = String(i + 1).padStart(5, '0');
    return {
      name: `Plugin ${k}`,
      vendor: `Vendor ${i % 97}`,
      type: i % 10 === 0 ? 'instrument' : 'fx',
      categories: i % 10 === 0 ? null : [['Reverb', 'Delay', 'EQ', 'Dynamics', 'Modulation'][i % 5]],
      version: '1.0.0',
      bundle_identifier: `com.bench.p${k}`,
    };
  });
}

// A second machine beside `benchInventory(count)`: the plug-ins from the middle of that list to
// half as many again beyond its end, every second one of those both hold in a newer version.
// For 10,000: 5,000 plug-ins only here, 5,000 only there, 2,500 in differing versions.
export function peerInventory(count) {
  const half = Math.floor(count / 2);
  return benchInventory(count + half)
    .slice(half)
    .map((p, i) => (i % 2 === 1 && i < count - half ? { ...p, version: '1.1.0' } : p));
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const fmt = (xs) => `median ${median(xs).toFixed(1)} ms  (${xs.map((x) => x.toFixed(1)).join(', ')})`;
