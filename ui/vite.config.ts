import { defineConfig } from 'vite';

// JSX goes through the bundler's own transform with React's automatic runtime;
// no framework plugin is needed for a production build.
export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
});
