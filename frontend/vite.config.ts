import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The pages come from the host's own URI scheme, which answers no CORS preflight: a module script
// marked crossorigin would be fetched in CORS mode and refused there.
function noCrossorigin(): Plugin {
  return {
    name: 'plivek-no-crossorigin',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/\s+crossorigin(="[^"]*")?/g, '');
    },
  };
}

const root = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  // Relative asset addresses: the pages are served from a folder, not from a web root.
  base: './',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [noCrossorigin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Both engines the launcher runs on: WebKitGTK 2.50 and Chromium-based WebView2.
    target: ['chrome120', 'safari17'],
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(root, 'main.html'),
        dock: resolve(root, 'dock.html'),
        preview: resolve(root, 'preview.html'),
      },
      output: { chunkFileNames: 'assets/shared-[hash].js' },
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
