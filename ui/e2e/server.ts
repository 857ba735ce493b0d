// A static server of the built dist folder on 127.0.0.1, answering unknown paths with index.html
// as the shell's asset lookup does.
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const distDir = resolve(fileURLToPath(new URL('..', import.meta.url)), 'dist');

const mediaTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// The policy the desktop shell sends with its pages: the pages must work under it.
export const contentSecurityPolicy =
  "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'";

export interface StaticServer {
  origin: string;
  /** Every path requested so far, in order. */
  requests: string[];
  close(): Promise<void>;
}

async function answer(path: string): Promise<{ body: Buffer; type: string }> {
  const candidate = normalize(join(distDir, decodeURIComponent(path)));
  if (candidate.startsWith(distDir + '/')) {
    try {
      return {
        body: await readFile(candidate),
        type: mediaTypes[extname(candidate)] ?? 'application/octet-stream',
      };
    } catch {
      // Falls through to the page, like a client-side route.
    }
  }
  return { body: await readFile(join(distDir, 'index.html')), type: mediaTypes['.html'] };
}

export async function startStaticServer(): Promise<StaticServer> {
  const requests: string[] = [];
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    requests.push(path);
    answer(path).then(
      ({ body, type }) => {
        response.writeHead(200, {
          'content-type': type,
          'cache-control': 'no-store',
          'content-security-policy': contentSecurityPolicy,
        });
        response.end(body);
      },
      (error: unknown) => {
        response.writeHead(500);
        response.end(String(error));
      },
    );
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    // The browser may hold a connection it opened ahead of a request that never came: a close
    // that waited for it would wait for the server's header timeout.
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
