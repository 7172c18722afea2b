import { defineConfig } from 'vitest/config';

// The shell serves dist/ from its own custom-scheme origin, so every asset
// reference stays relative to index.html and nothing is fetched from elsewhere.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'happy-dom',
  },
});
