// The cloud firmware update of the real client against a loopback update service: a whole run,
// and a run whose release changes under it.
import { afterEach, describe, expect, it } from 'vitest';
import { progressBlock, progressBlockSelector } from './parts';
import { shot } from './shots';
import { shownToast } from './toasts';
import { firmwareImage, startUpdateService, type UpdateService } from './updateService';
import {
  mainRig,
  snapshotOf,
  openMain,
  recordTexts,
  recordEvents,
  recordSteps,
  dedupe,
  movesForward,
  inOrder,
  openDeviceTab,
  stepProgression,
} from './mainClient';

let service: UpdateService | undefined;
// Registered before the client's hook, so that it runs after it: the service closes once the
// client that talks to it has stopped.
afterEach(async () => {
  await service?.close();
  service = undefined;
});

const rig = mainRig();

describe('the cloud firmware update against a loopback update service', () => {
  it(
    'checks, downloads, verifies and flashes the offered release with every phase shown, and reports it',
    { timeout: 300_000 },
    async () => {
      const image = firmwareImage({ version: [1, 3, 0], bodyBytes: 160 * 1024 });
      service = await startUpdateService(
        {
          version: '1.3.0',
          notes: '更稳的连接',
          image,
          filename: 'kestrival-mouse-1.3.0.signed.bin',
        },
        { pieces: 4, pauseMs: 500 },
      );
      const { page, client } = await openMain(rig);
      await client.invoke('patch_config', { patch: { cloud_base_url: service.url } });
      await openDeviceTab(page);
      const product = page.getByRole('group', { name: '鼠标固件' });
      expect(await product.getByText('版本未读取').count()).toBe(1);

      const checked = await recordEvents(page, 'kestrival:firmware-update');
      await product.getByRole('button', { name: '检查更新' }).click();
      await expect.poll(() => shownToast(page)).toEqual(['鼠标发现新固件 1.3.0']);
      // The check's statuses come by another way than its answer: the update's are recorded
      // from after its last.
      await expect
        .poll(async () => ((await checked()) as { phase: string }[]).at(-1)?.phase)
        .toBe('available');
      expect(await product.getByText('1.0.0', { exact: true }).count()).toBe(1);
      expect(await product.getByText('可升级到 1.3.0 · 更稳的连接').count()).toBe(1);
      const install = (await client.readConfig()).install_id;
      expect(service.checks()).toEqual([
        { product: 'mouse_fw', channel: 'stable', current: '1.0.0', install_id: install },
      ]);

      const statuses = await recordEvents(page, 'kestrival:firmware-update');
      const seen = await recordSteps(page);
      const captions = await recordTexts(page, progressBlockSelector('云端固件更新进度'));
      await product.getByRole('button', { name: '立即更新' }).click();
      await expect.poll(() => product.getByRole('button', { name: '处理中…' }).count()).toBe(1);
      await expect.poll(() => shownToast(page), { timeout: 120_000 }).toEqual(['鼠标固件更新完成']);

      // The last status and the command's answer come on two channels: either may arrive first.
      type Status = { phase: string; percent: number; detail: string };
      await expect.poll(async () => ((await statuses()) as Status[]).at(-1)?.phase).toBe('done');
      const phases = (await statuses()) as Status[];
      expect(dedupe(phases.map((s) => s.phase))).toEqual([
        'checking',
        'available',
        'downloading',
        'verifying',
        'applying',
        'done',
      ]);
      expect(phases.filter((s) => s.phase === 'downloading').at(-1)).toEqual(
        expect.objectContaining({
          percent: 50,
          detail: `已下载 ${image.length}/${image.length} B`,
        }),
      );
      const drawn = await captions();
      const piece = Math.ceil(image.length / 4);
      // The page is told of every piece of the file; a loaded machine may hand it several statuses
      // in one delivery and draw only the last, so what it drew is checked for the flash, which
      // lasts, and the end.
      expect(
        phases.some(
          (s) => s.phase === 'downloading' && s.detail === `已下载 ${piece}/${image.length} B`,
        ),
      ).toBe(true);
      expect(inOrder(drawn, ['正在刷写固件…55%', '鼠标固件更新完成100%'])).toBe(true);
      expect(drawn.at(-1)).toBe('鼠标固件更新完成100%');
      const bar = progressBlock(page, '云端固件更新进度');
      expect(await bar.getAttribute('class')).toBe('progress-block');
      // The upload inside the run drives the file card's steps as a file upload does (drawn as the
      // file flash's are: forward only, the wait after the reset shown, all done at the end).
      const steps = dedupe(
        (await seen()).map((s) => s.steps).filter((s) => s !== '' && s !== 'idle,idle,idle,idle'),
      );
      expect(movesForward(steps.map((s) => stepProgression.indexOf(s)))).toBe(true);
      expect(steps).toContain(stepProgression[3]);
      expect(steps.at(-1)).toBe(stepProgression.at(-1));

      // The release is checked once more after the flash; the offer goes with that answer.
      await expect.poll(() => service!.checks().length).toBe(3);
      await expect.poll(() => product.getByRole('button', { name: '立即更新' }).count()).toBe(0);
      expect(await product.getByText('1.3.0', { exact: true }).count()).toBe(1);
      expect(await product.getByText(/可升级到/).count()).toBe(0);
      await expect
        .poll(() => service!.otaReports())
        .toEqual([
          expect.objectContaining({
            install_id: install,
            product: 'mouse_fw',
            from_version: '1.0.0',
            to_version: '1.3.0',
            result: 'success',
            error: '',
          }),
        ]);
      await shot(page, 'client-cloud-updated');
    },
  );
});

describe('a cloud firmware update whose release changes under it', () => {
  it(
    'stops before flashing, shows the error phase and reports the run aborted',
    { timeout: 180_000 },
    async () => {
      const image = firmwareImage({ version: [1, 3, 0] });
      service = await startUpdateService(
        { version: '1.3.0', notes: '', image, filename: 'fw-1.3.0.bin' },
        { pieces: 4, pauseMs: 500 },
      );
      const { page, client } = await openMain(rig, {}, {}, (running) =>
        running.invoke('patch_config', {
          patch: { cloud_base_url: service!.url, debug_mode: true },
        }),
      );
      await openDeviceTab(page);
      const product = page.getByRole('group', { name: '鼠标固件' });
      await product.getByRole('button', { name: '检查更新' }).click();
      await expect.poll(() => product.getByRole('button', { name: '立即更新' }).count()).toBe(1);
      const ota = await recordEvents(page, 'kestrival:ota-progress');
      const statuses = await recordEvents(page, 'kestrival:firmware-update');
      await product.getByRole('button', { name: '立即更新' }).click();
      // While the file comes, the service withdraws the release for another one. The download is
      // read from what the page was told: a loaded machine may hand it the download's statuses in
      // one delivery with what follows and draw only the last.
      await expect
        .poll(async () =>
          ((await statuses()) as { phase: string; detail: string }[]).some(
            (status) => status.phase === 'downloading' && status.detail.startsWith('已下载'),
          ),
        )
        .toBe(true);
      service.release = {
        version: '1.3.1',
        notes: '',
        image: firmwareImage({ version: [1, 3, 1] }),
        filename: 'fw-1.3.1.bin',
      };
      const changed = '发布状态已变化，请重新检查鼠标固件';
      await expect.poll(() => shownToast(page)).toEqual([`固件更新：${changed}`]);
      // The command's answer (the notice) and the status event come by separate ways.
      const bar = progressBlock(page, '云端固件更新进度');
      await expect.poll(() => bar.textContent()).toBe(`[error] ${changed}100%`);
      expect(await bar.getAttribute('class')).toBe('progress-block warm');
      expect(await ota()).toEqual([]);
      await expect
        .poll(() => service!.otaReports())
        .toEqual([
          expect.objectContaining({
            result: 'aborted',
            error: changed,
            from_version: '1.0.0',
            to_version: '1.3.0',
          }),
        ]);
      // The offer stays as it was checked, so the user can check again.
      expect(await product.getByText('可升级到 1.3.0').count()).toBe(1);
      expect((await snapshotOf(client)).connection_status).toBe('connected');
      await shot(page, 'client-cloud-aborted');
    },
  );
});
