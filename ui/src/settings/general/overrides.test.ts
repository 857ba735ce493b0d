import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../../api/demo';
import type { AppConfig } from '../../api/types';
import { overridesDirty, overridesPatch, shownOverrides, type OverridesDraft } from './overrides';

const config = (ble: string | null, dir: string): AppConfig => ({
  ...demoSnapshot().config,
  ble_address: ble,
  recordings_dir: dir,
});

describe('overrides draft', () => {
  it.each<
    [
      string,
      AppConfig,
      OverridesDraft,
      boolean,
      { ble_address: string | null; recordings_dir: string },
    ]
  >([
    [
      'an empty draft is clean',
      config(null, '/rec'),
      {},
      false,
      { ble_address: null, recordings_dir: '/rec' },
    ],
    [
      'a draft back to the stored values is clean',
      config('AA:BB', '/rec'),
      { ble_address: 'AA:BB', recordings_dir: '/rec' },
      false,
      { ble_address: 'AA:BB', recordings_dir: '/rec' },
    ],
    [
      'an empty field over a null address is clean',
      config(null, '/rec'),
      { ble_address: '' },
      false,
      { ble_address: null, recordings_dir: '/rec' },
    ],
    [
      'a blank address saves null',
      config('AA:BB', '/rec'),
      { ble_address: '   ' },
      true,
      { ble_address: null, recordings_dir: '/rec' },
    ],
    [
      'an address is trimmed',
      config(null, '/rec'),
      { ble_address: ' CC:DD ' },
      true,
      { ble_address: 'CC:DD', recordings_dir: '/rec' },
    ],
    [
      'the folder is saved as typed',
      config(null, '/rec'),
      { recordings_dir: ' /data ' },
      true,
      { ble_address: null, recordings_dir: ' /data ' },
    ],
  ])('%s', (_, cfg, draft, dirty, patch) => {
    expect(overridesDirty(cfg, draft)).toBe(dirty);
    expect(overridesPatch(cfg, draft)).toEqual(patch);
  });
  it('shows a null address as empty', () =>
    expect(shownOverrides(config(null, '/r'), {}).ble_address).toBe(''));
});
