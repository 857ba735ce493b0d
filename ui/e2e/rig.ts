// The set-up most browser files share: the dist folder served for the whole file, and the
// session a test opens, closed after that test.
import { afterAll, afterEach, beforeAll } from 'vitest';
import type { Session } from './browser';
import { startStaticServer, type StaticServer } from './server';

export interface StaticRig {
  /** Set before the file's first test. */
  server: StaticServer;
  /** The session the current test opened, if any. */
  session: Session | undefined;
}

export function staticRig(): StaticRig {
  const rig = { session: undefined } as StaticRig;
  beforeAll(async () => {
    rig.server = await startStaticServer();
  });
  afterAll(() => rig.server.close());
  afterEach(async () => {
    await rig.session?.close();
    rig.session = undefined;
  });
  return rig;
}
