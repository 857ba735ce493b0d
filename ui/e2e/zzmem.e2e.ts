// Drives dictations through the loopback client and samples both pages' heaps in Chromium.
import { chromium } from 'playwright-core';
import { it } from 'vitest';
import { join } from 'node:path';
import { startClient } from './client';
import { startRecognitionStub, cloudRecognition, writeSpeechWav } from './services';

it('memory', async () => {
const total = Number(process.env.N ?? 120);
const every = Number(process.env.EVERY ?? 10);
const client = await startClient();
const stub = await startRecognitionStub(['今天下午三点开会，记得带上样机']);
await client.invoke('patch_config', { patch: { asr: cloudRecognition(stub, join(client.dataDir, 'models')) } });
const wav = join(client.home, 'speech.wav');
await writeSpeechWav(wav, 900);
const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium-headless-shell', args: ['--headless', '--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc'] });
const ctx = await browser.newContext({ viewport: { width: 1100, height: 760 } });
const main = await ctx.newPage();
await main.goto(client.mainUrl);
const hud = await ctx.newPage();
await hud.goto(client.hudUrl);
if (process.env.ROUTE) await main.evaluate((r) => (location.hash = r), process.env.ROUTE);
const cdps = { main: await ctx.newCDPSession(main), hud: await ctx.newCDPSession(hud) };
for (const c of Object.values(cdps)) await c.send('Performance.enable');
async function sample(n: number) {
  const out: string[] = [`n=${n}`];
  for (const [name, c] of Object.entries(cdps)) {
    await c.send('HeapProfiler.collectGarbage');
    const heap = (await c.send('Runtime.getHeapUsage')) as { usedSize: number };
    const dom = (await c.send('Memory.getDOMCounters')) as { documents: number; nodes: number; jsEventListeners: number };
    out.push(`${name}: heap=${(heap.usedSize / 1e6).toFixed(2)}MB nodes=${dom.nodes} listeners=${dom.jsEventListeners}`);
  }
  console.log(out.join('  '));
}
const phase = async () => ((await client.invoke('get_hud_view')) as [{ phase: string }, string])[0].phase;
const wait = async (ok: () => Promise<boolean>, ms = 60000) => {
  const until = Date.now() + ms;
  while (!(await ok())) { if (Date.now() > until) throw new Error('timeout'); await new Promise((r) => setTimeout(r, 50)); }
};
await wait(async () => ((await client.invoke('get_snapshot')) as { connection_status: string }).connection_status === 'connected');
await sample(0);
for (let i = 1; i <= total; i++) {
  await wait(async () => (await phase()) === 'idle', 120000);
  const before = stub.transcriptions();
  if ((await client.simControl(`hold sw1 ${wav}`)) !== 'ok') throw new Error('hold');
  await wait(async () => stub.transcriptions() > before && (await phase()) === 'idle', 120000);
  if (i % every === 0) await sample(i);
}
if (process.env.SNAP) {
  for (const [name, c] of Object.entries(cdps)) {
    const chunks: string[] = [];
    c.on('HeapProfiler.addHeapSnapshotChunk', (e: { chunk: string }) => chunks.push(e.chunk));
    await c.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    const { writeFile } = await import('node:fs/promises');
    await writeFile(`/tmp/webproc_mem/${name}-${total}.heapsnapshot`, chunks.join(''));
  }
}
await browser.close();
await stub.close();
await client.stop();
}, 3_600_000);
