import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const require = createRequire(import.meta.url);

// The two variable fonts and their licences, copied from their npm packages
// into dist/fonts under the names the style sheet uses.
function fonts(): Plugin {
  const packageDir = (name: string) => dirname(require.resolve(`${name}/package.json`));
  const inter = packageDir('@fontsource-variable/inter');
  const manrope = packageDir('@fontsource-variable/manrope');
  const files: Array<[string, string]> = [
    ['fonts/InterVariable.woff2', join(inter, 'files/inter-latin-wght-normal.woff2')],
    ['fonts/manrope-latin.woff2', join(manrope, 'files/manrope-latin-wght-normal.woff2')],
    ['fonts/Inter-LICENSE.txt', join(inter, 'LICENSE')],
    ['fonts/Manrope-LICENSE.txt', join(manrope, 'LICENSE')],
  ];
  return {
    name: 'velmar-fonts',
    generateBundle() {
      for (const [fileName, source] of files) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(source) });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const hit = files.find(([fileName]) => req.url === `/${fileName}`);
        if (!hit) return next();
        res.setHeader('Content-Type', hit[0].endsWith('.txt') ? 'text/plain' : 'font/woff2');
        res.end(readFileSync(hit[1]));
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), fonts()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything is served from memory: no inline scripts or data-URL assets,
    // which the content security policy would refuse.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    // Component tests render whole pages; on a busy machine (the native
    // suites run beside them) the default 5 s per test is too tight.
    testTimeout: 30000,
  },
});
