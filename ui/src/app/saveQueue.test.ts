import { describe, expect, it } from 'vitest';
import type { AppConfig, AppConfigPatch, AppSnapshot } from '../api/types';
import { clearIfUnchanged, createSaveQueue } from './saveQueue';

function harness() {
  const sent: AppConfigPatch[] = [];
  const pending: { resolve: (s: AppSnapshot) => void; reject: (e: unknown) => void }[] = [];
  const log: string[] = [];
  const save = createSaveQueue({
    send: (patch) => {
      sent.push(patch);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    onSnapshot: (s) => log.push(`snapshot ${(s as unknown as { n: number }).n}`),
    onSavingChange: (flag) => log.push(`saving ${flag}`),
    onToast: (tone, text) => log.push(`${tone} ${text}`),
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { save, sent, pending, log, flush };
}

describe('the save queue', () => {
  it('sends one patch at a time, in order, and keeps saving on until the last ends', async () => {
    const h = harness();
    const callbacks: string[] = [];
    void h.save({ show_hud_on_record: false }, '已保存', () => callbacks.push('first'));
    void h.save({ voice_macros_enabled: true });
    await h.flush();
    expect(h.sent).toEqual([{ show_hud_on_record: false }]);
    h.pending[0].resolve({ n: 1 } as unknown as AppSnapshot);
    await h.flush();
    expect(h.sent).toEqual([{ show_hud_on_record: false }, { voice_macros_enabled: true }]);
    expect(callbacks).toEqual(['first']);
    expect(h.log).toEqual(['saving true', 'saving true', 'snapshot 1', 'ok 已保存']);
    h.pending[1].resolve({ n: 2 } as unknown as AppSnapshot);
    await h.flush();
    expect(h.log.slice(-2)).toEqual(['snapshot 2', 'saving false']);
  });

  it.each([
    ['a text', '磁盘已满', '保存失败：磁盘已满'],
    ['an Error', new Error('写入失败'), '保存失败：写入失败'],
  ])(
    'a failure (%s) shows a warm toast, keeps the snapshot and lets the next save run',
    async (_k, error, text) => {
      const h = harness();
      let called = false;
      void h.save({ wechat_dictation: true }, '不应出现', () => (called = true));
      void h.save({ wechat_dictation: false });
      await h.flush();
      h.pending[0].reject(error);
      await h.flush();
      expect(called).toBe(false);
      expect(h.log).toContain(`warm ${text}`);
      expect(h.log.some((line) => line.startsWith('snapshot'))).toBe(false);
      expect(h.sent).toHaveLength(2);
      h.pending[1].resolve({ n: 3 } as unknown as AppSnapshot);
      await h.flush();
      expect(h.log.slice(-2)).toEqual(['snapshot 3', 'saving false']);
    },
  );

  it('builds a queued patch from the latest answer before it, past a failure, and anew after a pause', async () => {
    const h = harness();
    const seen: (string | undefined)[] = [];
    const builder = (latest: AppConfig | undefined) => {
      seen.push(latest?.update_channel);
      return { update_channel: `${latest?.update_channel ?? 'shown'}+` };
    };
    const answer = (model: string) =>
      ({ config: { update_channel: model } }) as unknown as AppSnapshot;
    void h.save(builder);
    void h.save(builder);
    void h.save(builder);
    await h.flush();
    h.pending[0].resolve(answer('a'));
    await h.flush();
    h.pending[1].reject('只读');
    await h.flush();
    h.pending[2].resolve(answer('b'));
    await h.flush();
    void h.save(builder);
    await h.flush();
    expect(seen).toEqual([undefined, 'a', 'a', undefined]);
    expect(h.sent).toEqual([
      { update_channel: 'shown+' },
      { update_channel: 'a+' },
      { update_channel: 'a+' },
      { update_channel: 'shown+' },
    ]);
  });

  it.each([
    ['unchanged', 'same', true],
    ['edited meanwhile', 'other', false],
  ])('a draft %s after its save is cleared only when unchanged', (_k, currentKey, cleared) => {
    const saved: { cloud_model?: string } = { cloud_model: 'a' };
    const current: { cloud_model?: string } = currentKey === 'same' ? saved : { cloud_model: 'b' };
    expect(clearIfUnchanged(current, saved, {})).toEqual(cleared ? {} : current);
  });
});
