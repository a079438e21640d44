import { defineConfig } from 'vitest/config';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'node',
    // Key derivation and large fixtures take seconds on a busy two-core machine.
    testTimeout: 30_000,
  },
});
