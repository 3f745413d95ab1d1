import { createRoot } from 'react-dom/client';
import App from './App';
import './theme.css';

// No StrictMode: its doubled effects would run the start-up commands twice.
createRoot(document.getElementById('root')!).render(<App />);
