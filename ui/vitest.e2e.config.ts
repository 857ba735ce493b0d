import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import DurationReporter from './e2e/durationReporter';

// Browser tests: each file drives Debian's Chromium against the built dist folder or the built
// client. Files run side by side, each with its own browser, client, home folder, ports and X
// display; a file's tests run one after another, so tests that do not share a client go in files
// of their own. A file against the real client keeps about 1.4 cores busy while a dictation or a
// flash runs (its client, browser and page), one on the dist folder less: three files for every
// four cores fill them. KESTRIVAL_E2E_WORKERS overrides the count.
// A limit far beyond what the slowest test without a limit of its own takes on a quiet machine
// (under 10 s), so a machine at six times its cores in load does not fail what a quiet one
// passes (such a machine takes three to six times as long).
const testTimeout = 160_000;
const workers =
  Number(process.env.KESTRIVAL_E2E_WORKERS) ||
  Math.max(2, Math.floor((availableParallelism() * 3) / 4));

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/setup.ts'],
    testTimeout,
    hookTimeout: 120_000,
    // Every test with its duration against its limit, and the slowest at the end.
    reporters: ['default', new DurationReporter(testTimeout)],
    fileParallelism: true,
    maxWorkers: workers,
    // A wait for a drawn state or an answer ends as soon as it holds; its bound is far past what
    // a loaded machine (where a connection or a flash takes several times its quiet duration)
    // needs for a wait that a quiet one passes in a few seconds.
    expect: { poll: { timeout: 60_000, interval: 50 } },
  },
});
