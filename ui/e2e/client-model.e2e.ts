// The local speech model installed by the real client from a loopback download source, every
// stage shown in the voice tab.
import { afterEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './panelRig';
import { progressBlock, progressBlockSelector } from './parts';
import { shot } from './shots';
import { shownToast } from './toasts';
import { startService, type LoopbackService } from './services';
import { mainRig, Page, openMain, nav, recordEvents, dedupe, inOrder, watch } from './mainClient';

let files: LoopbackService | undefined;
// Registered before the client's hook, so that it runs after it: the download source closes once
// the client that reads from it has stopped.
afterEach(async () => {
  await files?.close();
  files = undefined;
});

const rig = mainRig();

const modelRoot = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17';

/** The model archive as the installer expects it: the model folder with its two files, bzip2'd. */
async function modelArchive(folder: string) {
  await mkdir(join(folder, modelRoot), { recursive: true });
  await writeFile(join(folder, modelRoot, 'model.int8.onnx'), randomBytes(2 * 1024 * 1024));
  await writeFile(join(folder, modelRoot, 'tokens.txt'), '<blk>\n');
  execFileSync('tar', ['-cjf', 'model.tar.bz2', modelRoot], { cwd: folder });
  return readFile(join(folder, 'model.tar.bz2'));
}

/**
 * A stand-in for the worker's interpreter (started as `<it> -c <script> <model_dir> <threads>`):
 * ready at once, then an answer to every request, until its input closes.
 */
async function standInWorker(path: string) {
  await writeFile(
    path,
    [
      '#!/usr/bin/python3',
      'import sys',
      'print(\'{"ready": true}\', flush=True)',
      'for line in sys.stdin:',
      '    print(\'{"ok": true}\', flush=True)',
      '',
    ].join('\n'),
  );
  await chmod(path, 0o700);
}

describe('the local model installation against a loopback download source', () => {
  it(
    'shows every stage of the installation in the voice tab and ends ready',
    { timeout: 180_000 },
    async () => {
      const folder = await mkdtemp(join(tmpdir(), 'kestrival-model-'));
      try {
        const archive = await modelArchive(folder);
        const worker = join(folder, 'python');
        await standInWorker(worker);
        // The file comes in four pieces, each sent once the page has drawn what came before it, so
        // the page draws its start and each piece however slowly a loaded machine hands them on.
        const mib = (bytes: number) => (bytes / 1048576).toFixed(1);
        const piece = Math.ceil(archive.length / 4);
        const started = '正在下载 SenseVoiceSmall INT8 (~230 MB)…1%';
        const shown = (k: number) =>
          `正在下载模型: ${mib(k * piece)} / ${mib(archive.length)} MB${Math.floor(((2 + Math.floor((k * piece * 85) / archive.length)) * 3) / 4)}%`;
        const opened: { page?: Page } = {};
        const caption = () =>
          (opened.page && progressBlock(opened.page, '离线语音准备进度').textContent()) ?? null;
        files = await startService(async (request, response) => {
          if (request.path !== '/model.tar.bz2') return void response.writeHead(404).end();
          response.writeHead(200, {
            'content-type': 'application/x-bzip2',
            'content-length': String(archive.length),
          });
          response.flushHeaders();
          for (let k = 0; k * piece < archive.length; k++) {
            const before = k === 0 ? started : shown(k);
            // A caption that never comes is left to the order check below to report.
            await until(async () => (await caption()) === before, `the page draws ${before}`).catch(
              () => undefined,
            );
            response.write(archive.subarray(k * piece, (k + 1) * piece));
          }
          response.end();
        });
        const sha = createHash('sha256').update(archive).digest('hex');
        const env = {
          KESTRIVAL_MODEL_URL: `${files.url}/model.tar.bz2`,
          KESTRIVAL_MODEL_SHA256: sha,
          no_proxy: '*',
          NO_PROXY: '*',
        };
        const { page } = await openMain(rig, { env }, {}, (running) =>
          running.invoke('patch_config', {
            patch: { asr: { provider: 'local_sense_voice', worker_python: worker } },
          }),
        );
        opened.page = page;
        await nav(page, '设置').click();
        const tab = page.getByRole('tabpanel');
        expect(await tab.getByText('未下载 · 约 230 MB', { exact: true }).count()).toBe(1);
        const captions = await watch(
          page,
          'model',
          progressBlockSelector('离线语音准备进度'),
          'text',
        );
        const events = await recordEvents(page, 'kestrival:model-progress');
        await tab.getByRole('button', { name: '准备离线语音' }).click();
        await expect
          .poll(() => shownToast(page), { timeout: 120_000 })
          .toEqual(['本地离线识别已就绪']);

        // Every stage in order: the download's percent is three quarters of the model stage's. The
        // last event and the command's answer come on two channels, so either may arrive first.
        const progressEvents = async () =>
          (await events()) as { percent: number; detail: string }[];
        await expect.poll(async () => (await progressEvents()).at(-1)?.percent).toBe(100);
        const progress = await progressEvents();
        expect(dedupe(progress.map((e) => e.detail.replace(/: .* MB$/, '')))).toEqual([
          '正在下载 SenseVoiceSmall INT8 (~230 MB)…',
          '正在下载模型',
          '正在校验 SHA-256 摘要…',
          '正在解压 SenseVoiceSmall INT8 模型…',
          'SenseVoiceSmall INT8 模型安装完成',
          '正在验证本地模型与推理环境…',
          '离线推理环境已加载模型，可断网使用',
        ]);
        expect(progress.map((e) => e.percent).slice(-6)).toEqual([65, 67, 69, 75, 77, 100]);
        const drawn = (await captions()).map((entry) => entry.v).filter((v) => v !== '');
        expect(
          inOrder(drawn, [
            started,
            shown(1),
            shown(2),
            shown(3),
            '离线推理环境已加载模型，可断网使用100%',
          ]),
        ).toBe(true);
        expect(files.received).toHaveLength(1);
        await expect.poll(() => tab.getByText('离线包已就绪', { exact: true }).count()).toBe(1);
        expect(await tab.getByRole('button', { name: '准备离线语音' }).count()).toBe(0);
        // The bar stays with the last event after the installation.
        expect(await progressBlock(page, '离线语音准备进度').textContent()).toBe(
          '离线推理环境已加载模型，可断网使用100%',
        );
        await shot(page, 'client-model-ready');
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    },
  );
});
