import { useEffect } from 'react';
import { useSnapshot } from 'valtio';
import { Monitor } from 'lucide-react';
import { invoke } from './bridge';
import type { MachineInfo, Settings } from './records';
import { appStore } from './store';

function loadSettings() {
  invoke<Settings>('load_settings')
    .then((settings) => {
      appStore.viewMode = settings.viewMode;
      if (settings.startInFavorites) appStore.favoritesMode = true;
    })
    .catch(() => {
      // The initial values stay.
    });
}

function loadMachineInfo() {
  invoke<MachineInfo>('get_current_machine_info')
    .then(([name, model]) => {
      appStore.machineName = name;
      appStore.machineModel = model;
    })
    .catch((e) => console.error('[machine] info failed:', e));
}

export default function App() {
  const snap = useSnapshot(appStore);

  useEffect(() => {
    loadSettings();
    loadMachineInfo();
  }, []);

  return (
    <main
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
      }}
    >
      <h1 style={{ fontSize: 28, fontWeight: 700, letterSpacing: 0.5 }}>Varnoth</h1>
      {snap.machineName !== null && (
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 10,
            padding: '10px 16px',
            background: 'var(--surface)',
            border: '1px solid var(--border)',
            borderRadius: 'var(--radius)',
          }}
        >
          <Monitor size={18} color="var(--accent-bright)" aria-hidden />
          <span data-testid="machine-name">{snap.machineName}</span>
          <span style={{ color: 'var(--text-dim)', fontSize: 13 }}>{snap.machineModel}</span>
        </div>
      )}
    </main>
  );
}
