// Macro-list saves through the frame's real save queue, against a stand-in shell that keeps the
// configuration "on disk" and answers each patch only when the test lets it.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppConfigPatch, AppSnapshot } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import App from './App';

let bridge: FakeBridge;
let disk: AppSnapshot;
let answers: (() => void)[];

beforeEach(() => {
  bridge = installFakeBridge();
  disk = demoSnapshot();
  answers = [];
  bridge.answer('list_recordings', () => []);
  bridge.answer('get_snapshot', () => structuredClone(disk));
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const settle = () => act(async () => {});

/** Each patch is written and answered only when `answers` are run, one after another. */
function holdPatches(refuse = false) {
  bridge.answer(
    'patch_config',
    (args) =>
      new Promise((resolve, reject) =>
        answers.push(() => {
          if (refuse) return reject('配置文件只读');
          disk = {
            ...disk,
            config: { ...disk.config, ...(args.patch as AppConfigPatch) } as AppSnapshot['config'],
          };
          resolve(structuredClone(disk));
        }),
      ),
  );
}

async function openMacros() {
  render(<App />);
  await settle();
  fireEvent.click(
    within(screen.getByRole('navigation', { name: '主导航' })).getByRole('button', {
      name: /语音指令/,
    }),
  );
  await screen.findByRole('button', { name: /新建指令/ });
}

const card = (id: string) => document.querySelector(`[data-macro-id="${id}"]`) as HTMLElement;
const switchOf = (id: string) => within(card(id)).getByRole('switch');

describe('macro saves through the save queue', () => {
  it('three switches flipped before any answer all reach the file and stay flipped', async () => {
    holdPatches();
    await openMacros();
    const ids = ['builtin-copy', 'builtin-open-wechat', 'builtin-open-any-app'];
    for (const id of ids) fireEvent.click(switchOf(id));
    await settle();
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    expect(bridge.commands().filter((c) => c === 'patch_config')).toHaveLength(3);
    expect(disk.config.voice_macros.map((m) => [m.id, m.enabled])).toEqual(
      ids.map((id) => [id, false]),
    );
    for (const id of ids) expect(switchOf(id).getAttribute('aria-checked')).toBe('false');
  });

  it('a refused editor save shows the failure, closes the editor and leaves no unhandled rejection', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      holdPatches(true);
      await openMacros();
      fireEvent.click(within(card('builtin-copy')).getByRole('button', { name: /编辑/ }));
      fireEvent.click(screen.getByRole('button', { name: '保存' }));
      await settle();
      answers.shift()!();
      await settle();
      await new Promise((r) => setTimeout(r, 0));
      expect(screen.getByRole('alert').textContent).toBe('保存失败：配置文件只读');
      expect(within(card('builtin-copy')).queryByRole('button', { name: /收起/ })).toBeNull();
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
