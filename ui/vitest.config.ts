import { defineConfig } from 'vitest/config';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'node',
    // A limit for a stuck test, not a speed expectation: on a busy machine real work (key derivation,
    // rendering) takes many times longer than on an idle one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
