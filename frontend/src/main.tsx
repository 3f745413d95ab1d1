// The page's entry: a small script that sends the start-up's reads at once and then loads
// React and the components, which take their answers when they mount.
import { startEarlyReads } from './root/early';
import './theme.css';

startEarlyReads();
import('./mount')
  .then(({ mount }) => mount(document.getElementById('root')!))
  .catch((e) => console.error('[page] loading failed:', e));
