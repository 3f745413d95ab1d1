// A machine's effect plug-ins as plain text grouped by category, one line per category, for
// pasting into a chat with an assistant: "- Delay: Alpha, Zeta (Acme)".

interface FxListPlugin {
  name: string;
  vendor: string | null;
  plugin_type: string;
  categories: readonly string[] | null;
}

export function formatFxList(machine: { plugins: readonly FxListPlugin[] }): string {
  const groups = new Map<string, FxListPlugin[]>();
  for (const plugin of machine.plugins) {
    if (plugin.plugin_type !== 'fx') continue;
    const category = plugin.categories?.[0] || 'Other';
    const group = groups.get(category);
    if (group) group.push(plugin);
    else groups.set(category, [plugin]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([category, plugins]) => {
      const names = [...plugins]
        .sort((a, b) => a.name.localeCompare(b.name))
        .map((p) => (p.vendor ? `${p.name} (${p.vendor})` : p.name));
      return `- ${category}: ${names.join(', ')}`;
    })
    .join('\n');
}
