// The bridge of a test file that renders the whole page: the shell keeps no recordings, and each
// test starts on a fresh bridge and leaves no page behind.
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fakeBridge';

/** Installs a fresh bridge before each test; the returned function gives the current test's. */
export function appBridgeEachTest(): () => FakeBridge {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.answer('list_recordings', () => []);
  });
  afterEach(() => {
    cleanup();
    removeFakeBridge();
  });
  return () => bridge;
}
