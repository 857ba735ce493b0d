// Firmware files flashed into the simulated mouse from the connection tab of the real client's
// main window, and a flash the mouse refuses.
import { describe, expect, it } from 'vitest';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { AppSnapshot } from '../src/api/types';
import { nextAnswer } from './client';
import { queuedTasksRun, recordFieldValues } from './frames';
import { firmwareSlots, progressBlock, updateSteps } from './parts';
import { shot } from './shots';
import { shownToast } from './toasts';
import { firmwareImage } from './updateService';
import {
  mainRig,
  snapshotOf,
  openMain,
  toastText,
  recordEvents,
  recordSteps,
  dedupe,
  inOrder,
  movesForward,
  percentOf,
  openDeviceTab,
  stepProgression,
} from './mainClient';

const rig = mainRig();

describe('firmware updates of the simulated mouse', () => {
  it(
    'flashes a picked image file with every step shown, and lists the slots the mouse reports',
    { timeout: 300_000 },
    async () => {
      const { page, client } = await openMain(rig);
      const file = join(client.home, 'zephyr.signed.bin');
      const image = firmwareImage({ version: [1, 2, 3], bodyBytes: 160 * 1024 });
      await writeFile(file, image);
      await openDeviceTab(page);
      const path = page.getByPlaceholder('选择鼠标固件文件…');
      const pick = page.getByRole('button', { name: '选择文件' });
      const first = join(client.home, 'first.signed.bin');
      const shownPaths = await recordFieldValues(page, '选择鼠标固件文件…');
      expect(await client.simControl(`pick-file ${first}`)).toBe('ok');
      await pick.click();
      await expect.poll(() => path.inputValue()).toBe(first);
      // A cancelled dialog keeps the path chosen before: the field goes from that path straight to
      // the one picked after the cancel's answer is in.
      expect(await client.simControl('pick-file')).toBe('ok');
      const cancelled = nextAnswer(page, 'pick_file');
      await pick.click();
      await cancelled;
      await queuedTasksRun(page);
      expect(await path.inputValue()).toBe(first);
      expect(await client.simControl(`pick-file ${file}`)).toBe('ok');
      await pick.click();
      await expect.poll(() => path.inputValue()).toBe(file);
      // Drawn frame by frame, the field never went blank in between; a loaded machine may draw no
      // frame while the first path is in it, so its frames are checked for what they may be, once
      // a frame has drawn the field's new value.
      await expect.poll(async () => (await shownPaths()).at(-1)).toBe(file);
      const drawnPaths = await shownPaths();
      expect(inOrder(['', first, file], drawnPaths)).toBe(true);
      expect([drawnPaths[0], drawnPaths.at(-1)]).toEqual(['', file]);
      expect(await toastText(page)).toEqual([]);
      const events = await recordEvents(page, 'kestrival:ota-progress');
      const seen = await recordSteps(page);
      const told = await recordEvents(page, 'kestrival:snapshot');
      await page.getByRole('button', { name: '开始更新' }).click();
      await expect.poll(() => page.getByRole('button', { name: '更新中…' }).count()).toBe(1);
      // While the upload runs the client says "ota" (read from what the page was told: a loaded
      // machine may hand the page the upload's start and end in one delivery and draw only the
      // last), and the touch-pad waits.
      await expect
        .poll(async () =>
          ((await told()) as AppSnapshot[]).some((snap) => snap.connection_status === 'ota'),
        )
        .toBe(true);
      expect(await path.isDisabled()).toBe(true);
      await expect
        .poll(() => shownToast(page), { timeout: 120_000 })
        .toEqual(['鼠标固件更新已完成']);

      // Every event reaches the page, but events come in bursts, so the page may draw only the last
      // of a burst: what it shows only moves forward, the step that lasts (the wait after the reset)
      // is drawn, and the caption ends on the last event. The upload over the simulated link may
      // be over before a loaded machine draws it.
      // The last event and the command's answer come on two channels: either may arrive first.
      type Progress = { stage: string; percent: number; detail: string };
      await expect.poll(async () => ((await events()) as Progress[]).at(-1)?.stage).toBe('done');
      const progress = (await events()) as Progress[];
      expect(dedupe(progress.map((e) => e.stage))).toEqual([
        'connecting',
        'uploading',
        'testing',
        'rebooting',
        'confirming',
        'done',
      ]);
      expect(progress.filter((e) => e.stage === 'uploading').at(-1)).toEqual({
        stage: 'uploading',
        percent: 85,
        detail: `上传固件至 B 槽: ${image.length}/${image.length} B`,
      });
      const shown = await seen();
      const steps = dedupe(
        shown.map((s) => s.steps).filter((s) => s !== '' && s !== 'idle,idle,idle,idle'),
      );
      expect(movesForward(steps.map((s) => stepProgression.indexOf(s)))).toBe(true);
      expect(steps).toContain(stepProgression[3]);
      expect(steps.at(-1)).toBe(stepProgression.at(-1));
      const captions = shown.map((s) => s.caption).filter((caption) => caption !== '');
      expect(movesForward(captions.map(percentOf))).toBe(true);
      const waited = captions
        .map(
          (caption) =>
            /^等待新固件启动健康检查并自动确认 \((\d+)\/33 秒\)…如异常将自动回退旧版\d+%$/.exec(
              caption,
            )?.[1],
        )
        .filter((n) => n != null);
      expect(waited.length).toBeGreaterThan(0);
      expect(movesForward(waited.map(Number))).toBe(true);
      expect(captions.at(-1)).toBe('目标固件已启动并由设备确认100%');
      const last = progress.at(-1)!;
      expect(
        await page.getByRole('progressbar', { name: '固件传输进度' }).getAttribute('aria-valuenow'),
      ).toBe(String(last.percent));
      expect(await firmwareSlots(page).allTextContents()).toEqual([
        '当前版本v1.2.3正常',
        '备份版本v1.0.0校验中',
      ]);
      await shot(page, 'client-flashed');
      await expect.poll(async () => (await snapshotOf(client)).connection_status).toBe('connected');
    },
  );

  it(
    'reports a file it cannot read and an image the mouse does not take, and the mouse stays usable',
    { timeout: 180_000 },
    async () => {
      const { page, client } = await openMain(rig);
      await openDeviceTab(page);
      const path = page.getByPlaceholder('选择鼠标固件文件…');
      await path.fill(join(client.home, 'missing.signed.bin'));
      await page.getByRole('button', { name: '开始更新' }).click();
      await expect
        .poll(() => shownToast(page))
        .toEqual([expect.stringMatching(/^固件更新：protocol mismatch: 读取固件文件失败：.+/)]);
      expect(await page.getByRole('progressbar', { name: '固件传输进度' }).count()).toBe(0);

      // Bytes that are no MCUboot image: the mouse keeps no image hash for them, the client stops
      // before marking anything for a test boot, and the last progress says so.
      const junk = join(client.home, 'junk.signed.bin');
      await writeFile(junk, Buffer.alloc(8192, 0x5a));
      await path.fill(junk);
      const events = await recordEvents(page, 'kestrival:ota-progress');
      await page.getByRole('button', { name: '开始更新' }).click();
      const refused = '固件更新：protocol mismatch: 上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希';
      await expect.poll(() => shownToast(page), { timeout: 120_000 }).toEqual([refused]);
      // The command's answer (the notice) and the progress event come by separate ways.
      const lastProgress = async () =>
        ((await events()) as { stage: string; percent: number; detail: string }[]).at(-1);
      await expect.poll(lastProgress).toEqual({
        stage: 'failed',
        percent: 85,
        detail: refused.replace('固件更新：', ''),
      });
      const last = (await lastProgress())!;
      const bar = progressBlock(page, '固件传输进度');
      expect(await bar.textContent()).toBe(`${last.detail}85%`);
      expect(await bar.getAttribute('class')).toBe('progress-block warm');
      expect(
        await updateSteps(page).evaluateAll((els) =>
          els.map((el) => el.className.replace('ota-step ', '')),
        ),
      ).toEqual(['done', 'done', 'current', 'pending']);
      expect(await firmwareSlots(page).count()).toBe(0);
      // The engine logs the failure; its last_error does not outlive the reconnection that follows
      // the upload (a new connection attempt clears it).
      const logs = (
        (await client.invoke('get_snapshot')) as { logs: { level: string; message: string }[] }
      ).logs;
      expect(
        logs.filter((entry) => entry.message === last.detail).map((entry) => entry.level),
      ).toEqual(['warn']);
      // No reset was asked for: the link comes back at once and the touch-pad reads again.
      await expect.poll(() => page.getByText('鼠标当前倍率 1×').count()).toBe(1);
    },
  );
});
