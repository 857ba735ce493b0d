import { renameSync, mkdirSync, existsSync, rmSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { productTitle } from './src/app/product';

const root = dirname(fileURLToPath(import.meta.url));

// The chunk manifest serves the browser tests (which chunk belongs to which view); it is moved
// out of dist so that the program does not embed it.
function manifestOutsideDist(): Plugin {
  return {
    name: 'kestrival-manifest-outside-dist',
    apply: 'build',
    closeBundle() {
      const built = resolve(root, 'dist/.vite/manifest.json');
      if (!existsSync(built)) return;
      const target = resolve(root, 'build-info/manifest.json');
      mkdirSync(dirname(target), { recursive: true });
      renameSync(built, target);
      rmSync(resolve(root, 'dist/.vite'), { recursive: true, force: true });
    },
  };
}

// The page's title is the product's, from the one place the pages keep it.
function productTitleInPage(): Plugin {
  return {
    name: 'kestrival-product-title',
    transformIndexHtml: (html) => html.replace('%PRODUCT_TITLE%', productTitle),
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), manifestOutsideDist(), productTitleInPage()],
  // The page icons are the application's icons, kept with the shell.
  server: { fs: { allow: [root, resolve(root, '../shell/icons')] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every image stays a file of the embedded asset table.
    assetsInlineLimit: 0,
    manifest: true,
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // Generous bounds: the machine running the tests may be loaded.
    testTimeout: 40_000,
    restoreMocks: true,
  },
});
