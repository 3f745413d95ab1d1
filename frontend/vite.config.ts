import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The window's 32 x 32 icon doubles as the page's favicon, so a browser's request for it is
// answered instead of logging a failed load.
function favicon(): Plugin {
  const icon = fileURLToPath(new URL('../icons/32x32.png', import.meta.url));
  return {
    name: 'varnoth-favicon',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.png', source: readFileSync(icon) });
    },
  };
}

// The page is embedded into the executable and served from the root of its own origin, so
// every asset is referred to by an absolute path under /assets/.
export default defineConfig({
  plugins: [react(), favicon()],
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
