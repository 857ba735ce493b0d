// Loopback stand-ins for what the client reaches over the network in browser tests, and the
// audio the simulated mouse speaks.
import { execFile, spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Received {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

export interface LoopbackService {
  /** `http://127.0.0.1:PORT`, no trailing slash. */
  url: string;
  /** Every request so far, in arrival order. */
  received: Received[];
  close(): Promise<void>;
}

export type Handler = (request: Received, response: ServerResponse) => void | Promise<void>;

/** An HTTP server on 127.0.0.1 answering every request through `handler`. */
export async function startService(handler: Handler): Promise<LoopbackService> {
  const received: Received[] = [];
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const entry: Received = {
        method: request.method ?? '',
        path: request.url ?? '',
        headers: request.headers,
        body: Buffer.concat(chunks),
      };
      received.push(entry);
      Promise.resolve(handler(entry, response)).catch((error: unknown) => {
        response.writeHead(500).end(String(error));
      });
    });
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export interface RecognitionStub extends LoopbackService {
  /** The texts the next transcriptions answer, in order; the last one repeats. */
  answers: string[];
  /** How many transcription requests have been answered. */
  transcriptions(): number;
}

/** An OpenAI-compatible transcription service: `POST /v1/audio/transcriptions` → `{"text": …}`. */
export async function startRecognitionStub(answers: string[]): Promise<RecognitionStub> {
  let answered = 0;
  const stub: { answers: string[] } = { answers };
  const service = await startService((request, response) => {
    if (request.method !== 'POST' || request.path !== '/v1/audio/transcriptions') {
      response.writeHead(404).end('not found');
      return;
    }
    const text = stub.answers[Math.min(answered, stub.answers.length - 1)] ?? '';
    answered += 1;
    response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ text }));
  });
  // Accessors, not Object.assign (which would copy the list once): a replaced list is the one
  // the next transcription answers from.
  return Object.defineProperties(service as RecognitionStub, {
    answers: {
      get: () => stub.answers,
      set: (next: string[]) => (stub.answers = next),
      enumerable: true,
    },
    transcriptions: { value: () => answered, enumerable: true },
  });
}

/** The `asr` section that sends recognition to `stub`. */
export function cloudRecognition(stub: LoopbackService, modelDir: string): Record<string, unknown> {
  return {
    provider: 'open_ai_compatible',
    model_dir: modelDir,
    threads: 2,
    worker_python: null,
    idle_unload_secs: 300,
    cloud_base_url: `${stub.url}/v1`,
    cloud_api_key: 'sk-e2e-secret-key',
    cloud_model: 'whisper-1',
  };
}

/**
 * Writes a 16 kHz mono 16-bit WAV of `milliseconds`: a voiced tone with a gentle envelope, loud
 * enough to pass the recorder's onset and level checks.
 */
export async function writeSpeechWav(path: string, milliseconds: number): Promise<void> {
  const rate = 16_000;
  const samples = Math.round((rate * milliseconds) / 1000);
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    const t = i / rate;
    const envelope = 0.55 + 0.45 * Math.sin(2 * Math.PI * 3 * t);
    const voice = Math.sin(2 * Math.PI * 220 * t) + 0.5 * Math.sin(2 * Math.PI * 440 * t);
    data.writeInt16LE(Math.round(9000 * envelope * voice), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  await writeFile(path, Buffer.concat([header, data]));
}

export interface XDisplay {
  /** ":N", for the client's DISPLAY. */
  display: string;
  stop(): Promise<void>;
}

/**
 * An X server of the test's own on a display number it picks itself, for a client whose copies
 * must reach a real clipboard (its key events then go to this display, not to `keys`).
 */
export async function startXvfb(): Promise<XDisplay> {
  const child = spawn(
    'Xvfb',
    ['-displayfd', '1', '-nolisten', 'tcp', '-screen', '0', '320x240x24'],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  const number = await new Promise<string>((resolve, reject) => {
    let output = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const line = output.match(/^(\d+)\n/);
      if (line) resolve(line[1]);
    });
    child.once('exit', (code) =>
      reject(new Error(`Xvfb ended (${code}) before it named its display`)),
    );
    child.once('error', reject);
  });
  return {
    display: `:${number}`,
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null || child.signalCode !== null) return done();
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}

/** The CLIPBOARD selection of `display` as another application reads it; "" when empty. */
export function readClipboard(display: string): Promise<string> {
  return new Promise((resolve) => {
    execFile(
      'xclip',
      ['-selection', 'clipboard', '-o', '-display', display],
      { encoding: 'utf8' },
      (error, stdout) => resolve(error ? '' : stdout),
    );
  });
}
