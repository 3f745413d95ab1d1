// Small library fixtures for the component tests.
import type { CacheData, MachineWithPlugins, Plugin } from '../records';

let nextId = 1;

export function plugin(fields: Partial<Plugin> & { name: string }): Plugin {
  return {
    id: nextId++,
    machine_id: 1,
    vendor: null,
    vendor_url: null,
    vendor_email: null,
    version: null,
    plugin_type: 'fx',
    categories: [],
    bundle_identifier: null,
    is_favorite: false,
    image_url: null,
    description: null,
    formats: [],
    ...fields,
  };
}

export function machine(id: number, name: string, plugins: Plugin[], model = 'Mac14,2'): MachineWithPlugins {
  return { id, name, model, plugins: plugins.map((p) => ({ ...p, machine_id: id })) };
}

export function library(...machines: MachineWithPlugins[]): CacheData {
  return { synced_at: 1765000000, machines };
}

/** n effect plug-ins named "Plugin 00001"… with their own bundle identifiers. */
export function manyPlugins(n: number, machineId = 1): Plugin[] {
  return Array.from({ length: n }, (_, i) => {
    const k = String(i + 1).padStart(5, '0');
    return plugin({
      name: `Plugin ${k}`,
      vendor: `Vendor ${i % 40}`,
      machine_id: machineId,
      bundle_identifier: `com.example.p${k}`,
      categories: [i % 3 === 0 ? 'Reverb' : 'EQ'],
      image_url: `https://img.example/p${k}.png`,
    });
  });
}
