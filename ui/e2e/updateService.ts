// A signed-image stand-in the simulated mouse accepts, and a loopback update service that offers
// it: the firmware check, the client version policy, the file itself and the two reports.
import { createHash } from 'node:crypto';
import { startService, type LoopbackService, type Received } from './services';

export interface FirmwareImageOptions {
  /** major.minor.revision, build 0: the version the mouse reports once the image runs. */
  version: [number, number, number];
  bodyBytes?: number;
}

const headerSize = 0x200;

/**
 * An MCUboot image file: the 32-byte header padded to its header size, a body of pseudo-random
 * bytes, no protected TLVs, and the unprotected TLV area with the SHA-256 of header and body.
 */
export function firmwareImage({ version, bodyBytes = 4096 }: FirmwareImageOptions): Buffer {
  const header = Buffer.alloc(headerSize);
  header.writeUInt32LE(0x96f3b83d, 0); // magic
  header.writeUInt16LE(headerSize, 8);
  header.writeUInt16LE(0, 10); // protected TLV area size
  header.writeUInt32LE(bodyBytes, 12);
  header.writeUInt8(version[0], 20);
  header.writeUInt8(version[1], 21);
  header.writeUInt16LE(version[2], 22);
  const body = Buffer.alloc(bodyBytes);
  let state = 0x9e3779b9;
  for (let i = 0; i < bodyBytes; i += 1) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    body[i] = (state >>> 24) & 0xff;
  }
  const hashed = Buffer.concat([header, body]);
  const tlvs = Buffer.alloc(4 + 4 + 32);
  tlvs.writeUInt16LE(0x6907, 0); // unprotected TLV info
  tlvs.writeUInt16LE(tlvs.length, 2);
  tlvs.writeUInt16LE(0x10, 4); // SHA-256
  tlvs.writeUInt16LE(32, 6);
  createHash('sha256').update(hashed).digest().copy(tlvs, 8);
  return Buffer.concat([hashed, tlvs]);
}

export interface Release {
  version: string;
  notes: string;
  image: Buffer;
  filename: string;
}

export interface UpdateService extends LoopbackService {
  /** The release `/v1/firmware/check` offers; none: the mouse is up to date. */
  release: Release | null;
  /** The parsed query of every firmware check, in order. */
  checks(): Record<string, string>[];
  /** The bodies of the OTA reports, in order. */
  otaReports(): Record<string, unknown>[];
}

const json = (body: unknown) => ({ type: 'application/json', body: JSON.stringify(body) });

export interface Pace {
  /** The file goes out in this many pieces... */
  pieces: number;
  /** ...this many milliseconds apart; the firmware check answers after the same pause. */
  pauseMs: number;
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/**
 * The update service on 127.0.0.1; unknown paths answer 404. With a pace, its answers take long
 * enough for a page to draw each phase of a run.
 */
export async function startUpdateService(
  release: Release | null,
  pace: Pace = { pieces: 1, pauseMs: 0 },
): Promise<UpdateService> {
  const state = { release };
  const reply = (request: Received): { status?: number; type: string; body: string | Buffer } => {
    const url = new URL(request.path, 'http://service');
    const offered = state.release;
    if (request.method === 'GET' && url.pathname === '/v1/app/policy')
      return json({ update_required: false, min_supported: '0.1.0' });
    if (request.method === 'GET' && url.pathname === '/v1/firmware/check') {
      if (!offered) return json({ update_available: false, message: '' });
      return json({
        update_available: true,
        version: offered.version,
        notes: offered.notes,
        artifact: {
          filename: offered.filename,
          size: offered.image.length,
          sha256: createHash('sha256').update(offered.image).digest('hex'),
          url: `${service.url}/files/${offered.filename}`,
        },
      });
    }
    if (request.method === 'GET' && offered && url.pathname === `/files/${offered.filename}`) {
      return { type: 'application/octet-stream', body: offered.image };
    }
    if (request.method === 'POST' && url.pathname.startsWith('/v1/telemetry/'))
      return json({ ok: true });
    return { status: 404, type: 'text/plain', body: 'not found' };
  };
  const service = await startService(async (request, response) => {
    const { status = 200, type, body } = reply(request);
    if (request.path.startsWith('/v1/firmware/check')) await pause(pace.pauseMs);
    if (typeof body === 'string') {
      response.writeHead(status, { 'content-type': type }).end(body);
      return;
    }
    // The file in pieces, chunked (so its end comes only after the last pause).
    response.writeHead(status, { 'content-type': type });
    const step = Math.ceil(body.length / pace.pieces);
    for (let at = 0; at < body.length; at += step) {
      response.write(body.subarray(at, at + step));
      await pause(pace.pauseMs);
    }
    response.end();
  });
  const queries = (path: string) =>
    service.received
      .map((entry) => new URL(entry.path, 'http://service'))
      .filter((url) => url.pathname === path)
      .map((url) => Object.fromEntries(url.searchParams));
  // An accessor (Object.assign would copy the value), so a release set later is the one offered.
  Object.defineProperty(service, 'release', {
    get: () => state.release,
    set: (next: Release | null) => (state.release = next),
    enumerable: true,
  });
  return Object.assign(service as LoopbackService & { release: Release | null }, {
    checks: () => queries('/v1/firmware/check'),
    otaReports: () =>
      service.received
        .filter((entry) => entry.path === '/v1/telemetry/ota')
        .map((entry) => JSON.parse(entry.body.toString('utf8')) as Record<string, unknown>),
  });
}
