// The real client on its loopback host: the embedded front-end behind the shell's own bridge.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const clientPath =
  process.env.KESTRIVAL_CLIENT ?? fileURLToPath(new URL('../../build/default/shell/kestrival-client', import.meta.url));

export interface RunningClient {
  mainUrl: string;
  hudUrl: string;
  stop(): Promise<void>;
}

/** Starts `kestrival-client --loopback-host` on a free port and reads the two page addresses. */
export async function startClient(): Promise<RunningClient> {
  if (!existsSync(clientPath)) {
    throw new Error(`${clientPath} is missing: build the client first (make build)`);
  }
  const child: ChildProcess = spawn(clientPath, ['--loopback-host', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  const urls = await new Promise<Record<string, string>>((resolve, reject) => {
    child.stdout!.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const found = Object.fromEntries(
        [...output.matchAll(/^(main|hud): (\S+)$/gm)].map((match) => [match[1], match[2]]),
      );
      if (found.main && found.hud) resolve(found);
    });
    child.once('exit', (code) => reject(new Error(`kestrival-client ended (${code}): ${errors}`)));
    child.once('error', reject);
  });
  return {
    mainUrl: urls.main,
    hudUrl: urls.hud,
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}
