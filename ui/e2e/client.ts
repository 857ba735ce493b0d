// The real client on its loopback host: the embedded front-end behind the shell's own bridge,
// in a home folder of its own so that its configuration, recordings and sockets are the test's.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page, Request } from 'playwright-core';

export const clientPath =
  process.env.KESTRIVAL_CLIENT ??
  fileURLToPath(new URL('../../build/default/shell/kestrival-client', import.meta.url));

export interface ClientOptions {
  /** Written as `config.json` before the start: a whole record, as the client writes it. */
  config?: Record<string, unknown>;
  /** Extra environment of the client process. */
  env?: Record<string, string>;
}

export interface RunningClient {
  mainUrl: string;
  hudUrl: string;
  /** The private home folder and the client's folders in it. */
  home: string;
  configDir: string;
  dataDir: string;
  configPath: string;
  /** Sends one sim-control command line; resolves with the answer line ("ok", "error: ..."). */
  simControl(line: string): Promise<string>;
  /** Runs one bridge command as a page of the main window would; rejects with the error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The configuration file as it is on disk now. */
  readConfig(): Promise<Record<string, unknown>>;
  /** Everything the client has written to its standard error so far. */
  errors(): string;
  stop(): Promise<void>;
}

/** Starts `kestrival-client --loopback-host` on a free port and reads the two page addresses. */
export async function startClient(options: ClientOptions = {}): Promise<RunningClient> {
  if (!existsSync(clientPath)) {
    throw new Error(`${clientPath} is missing: build the client first (make build)`);
  }
  const home = await mkdtemp(join(tmpdir(), 'kestrival-client-'));
  const configDir = join(home, '.config', 'kestrival');
  const dataDir = join(home, '.local', 'share', 'kestrival');
  const configPath = join(configDir, 'config.json');
  if (options.config) {
    await mkdir(configDir, { recursive: true, mode: 0o700 });
    await writeFile(configPath, JSON.stringify(options.config, null, 2));
  }
  // The simulated mouse's delays and the transport's pauses at a tenth: a flash then waits 3.3 s
  // after the reset instead of 33 s. Time limits keep their length, so a loaded machine does not
  // fail what a quiet one passes.
  const env: Record<string, string> = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    LANG: 'C.UTF-8',
    KESTRIVAL_SIM_TIME_SCALE: '0.1',
  };
  // No display: key events go to the recording keyboard, which the sim-control socket reports.
  const child: ChildProcess = spawn(clientPath, ['--loopback-host', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...env, ...options.env },
  });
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
  const socketPath = join(dataDir, 'sim-control.sock');
  // The addresses are printed before the engine has started; until then every command answers
  // that the state is not managed.
  await waitForEngine(urls.main, () => errors);
  return {
    mainUrl: urls.main,
    hudUrl: urls.hud,
    home,
    configDir,
    dataDir,
    configPath,
    simControl: (line) => simControl(socketPath, line),
    invoke: (command, args = {}) => invoke(urls.main, command, args),
    readConfig: async () =>
      JSON.parse(await readFile(configPath, 'utf8')) as Record<string, unknown>,
    errors: () => errors,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        await new Promise<void>((done) => {
          child.once('exit', () => done());
          child.kill('SIGTERM');
        });
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}

async function waitForEngine(pageUrl: string, errors: () => string): Promise<void> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    try {
      await invoke(pageUrl, 'get_snapshot', {});
      return;
    } catch (error) {
      if (Date.now() > deadline)
        throw new Error(`the client's engine did not start: ${String(error)}\n${errors()}`, {
          cause: error,
        });
      await new Promise((next) => setTimeout(next, 50));
    }
  }
}

async function invoke(
  pageUrl: string,
  command: string,
  args: Record<string, unknown>,
): Promise<unknown> {
  const page = new URL(pageUrl);
  const reply = await fetch(new URL('/__kestrival/invoke', page.origin), {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      origin: page.origin,
      'x-kestrival-token': page.searchParams.get('token') ?? '',
    },
    body: JSON.stringify({ cmd: command, args }),
  });
  const envelope = (await reply.json()) as { ok: boolean; value?: unknown; error?: string };
  if (!envelope.ok) throw envelope.error;
  return envelope.value;
}

function simControl(socketPath: string, line: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = createConnection(socketPath);
    let answer = '';
    socket.setEncoding('utf8');
    socket.once('connect', () => socket.write(line + '\n'));
    socket.on('data', (chunk: string) => {
      answer += chunk;
      const end = answer.indexOf('\n');
      if (end >= 0) {
        socket.end();
        resolve(answer.slice(0, end));
      }
    });
    socket.once('error', reject);
    socket.once('close', () => {
      if (!answer.includes('\n'))
        reject(new Error(`sim-control closed without an answer to "${line}"`));
    });
  });
}

/** The bridge call a request of the page is: its command, or its kind where it has none (pick_file). */
function bridgeCall(request: Request): string | undefined {
  if (!request.url().includes('/__kestrival/invoke')) return undefined;
  const body = JSON.parse(request.postData() ?? '{}') as { cmd?: string; kind?: string };
  return body.cmd ?? body.kind;
}

/** Every bridge call the page sends from now on, in the order it sends them. */
export function bridgeCommands(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    const call = bridgeCall(request);
    if (call !== undefined) seen.push(call);
  });
  return seen;
}

/** Resolves once the shell's whole answer to the page's next `call` has reached the page. */
export async function nextAnswer(page: Page, call: string): Promise<void> {
  const response = await page.waitForResponse((r) => bridgeCall(r.request()) === call);
  await response.finished();
}
