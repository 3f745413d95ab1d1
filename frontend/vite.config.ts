import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is embedded into the executable and served from the root of its own origin, so
// every asset is referred to by an absolute path under /assets/.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    css: true,
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Rendering the whole page in jsdom is slow on a busy two-core machine.
    testTimeout: 30000,
  },
});
