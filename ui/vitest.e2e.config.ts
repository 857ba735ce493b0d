import { defineConfig } from 'vitest/config';

// Browser tests: each file drives Debian's Chromium against the built dist folder.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // Generous waits: the machine running the browser may be loaded.
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});
