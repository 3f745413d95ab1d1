// The chains screen: the sidebar with the user's chains and the editor of the selected one.
// Opening it loads the list and the selected chain side by side; the chain fields of the store
// outlive the view.
import { useEffect, useState } from 'react';
import { useSnapshot } from 'valtio';
import { Link2 } from 'lucide-react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import type { ChainDetail, ChainSummary } from '../records';
import { appStore } from '../store';
import ChainEditor from './ChainEditor';
import ChainsSidebar from './ChainsSidebar';
import './chains.css';

function NoChainSelected() {
  return (
    <div className="no-chain">
      <Link2 size={48} />
      <div className="no-chain-title">No chain selected</div>
      <div className="no-chain-text">
        Build FX chains from your plugins. Select a chain on the left or create a new one to start assembling a signal path.
      </div>
    </div>
  );
}

function Centred({ children, error = false }: { children: string; error?: boolean }) {
  return <div className={error ? 'chains-centred error' : 'chains-centred'}>{children}</div>;
}

export default function ChainsView() {
  const s = useSnapshot(appStore);
  const [listLoading, setListLoading] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [chainLoading, setChainLoading] = useState(false);

  useEffect(() => {
    let live = true;
    setListLoading(true);
    setListError(null);
    invoke<ChainSummary[]>('chains_list')
      .then((chains) => {
        appStore.chains = chains;
        if (appStore.selectedChainId !== null && !chains.some((c) => c.id === appStore.selectedChainId)) {
          appStore.selectedChainId = null;
          appStore.selectedChain = null;
        }
        if (appStore.selectedChainId === null && chains.length > 0) appStore.selectedChainId = chains[0].id;
      })
      .catch((e) => {
        if (live) setListError(errorText(e));
      })
      .finally(() => {
        if (live) setListLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  const selectedId = s.selectedChainId;
  useEffect(() => {
    if (selectedId === null) {
      appStore.selectedChain = null;
      return;
    }
    let current = true;
    setChainLoading(true);
    invoke<ChainDetail>('chain_get', { chainId: selectedId })
      .then((chain) => {
        // An answer for a chain that is no longer selected is dropped.
        if (appStore.selectedChainId === selectedId) appStore.selectedChain = chain;
      })
      .catch(() => {
        if (appStore.selectedChainId === selectedId) {
          appStore.selectedChainId = null;
          appStore.selectedChain = null;
        }
      })
      .finally(() => {
        if (current) setChainLoading(false);
      });
    return () => {
      current = false;
    };
  }, [selectedId]);

  const onCreated = (chain: ChainSummary) => {
    appStore.chains = [chain, ...appStore.chains];
    appStore.selectedChainId = chain.id;
  };
  const onSummaryUpdated = (summary: ChainSummary) => {
    appStore.chains = appStore.chains.map((c) => (c.id === summary.id ? summary : c));
  };
  const onDeleted = (id: number) => {
    appStore.chains = appStore.chains.filter((c) => c.id !== id);
    if (appStore.selectedChainId === id) {
      appStore.selectedChainId = null;
      appStore.selectedChain = null;
    }
  };

  let main;
  if (listLoading) main = <Centred>Loading chains…</Centred>;
  else if (listError !== null) main = <Centred error>{listError}</Centred>;
  else if (s.selectedChainId === null) main = <NoChainSelected />;
  else if (chainLoading && s.selectedChain === null) main = <Centred>Loading chain…</Centred>;
  else if (s.selectedChain) main = <ChainEditor chain={s.selectedChain as ChainDetail} onSummaryUpdated={onSummaryUpdated} onDeleted={onDeleted} />;
  else main = null;

  return (
    <div data-testid="ChainsView" className="chains-view">
      <ChainsSidebar chains={s.chains as ChainSummary[]} selectedId={s.selectedChainId} onSelect={(id) => (appStore.selectedChainId = id)} onCreated={onCreated} />
      <div className="chains-main">{main}</div>
    </div>
  );
}
