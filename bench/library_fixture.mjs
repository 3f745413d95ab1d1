// The synthetic library both page benchmarks submit: `count` plug-ins, every tenth an
// instrument, the effects spread over five categories.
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
