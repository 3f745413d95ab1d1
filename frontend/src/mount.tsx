// Mounts the page's root component; loaded by main.tsx after it has sent the start-up's reads.
import { createRoot } from 'react-dom/client';
import App from './App';

export function mount(element: HTMLElement): void {
  // No StrictMode: its doubled effects would run the start-up commands twice.
  createRoot(element).render(<App />);
}
