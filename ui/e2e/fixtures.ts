// Records the scripted bridge answers with: whole records, as the shell sends them.
import { demoSnapshot } from '../src/api/demo';
import type { AppSnapshot } from '../src/api/types';

export const hudState = (over: Record<string, unknown> = {}) => ({
  visible: true,
  mode: 'voice',
  phase: 'recording',
  seconds: 1.8,
  level: 0.4,
  db: -20,
  waveform: [0.2, 0.4, 0.6, 0.8, 0.6, 0.4, 0.3, 0.2],
  text: '',
  note: null,
  ...over,
});

export interface SnapshotOptions {
  theme_mode?: string;
  device_name?: string;
  debug_mode?: boolean;
  config?: Record<string, unknown>;
  over?: Record<string, unknown>;
}

export const snapshot = (options: SnapshotOptions = {}): AppSnapshot => {
  const base = demoSnapshot();
  const snap = {
    ...base,
    device: {
      name: options.device_name ?? '鼠标',
      address: 'AA',
      transport: 'ble',
      supports_touchpad_gain: true,
    },
    hud: hudState({ visible: false, phase: 'idle' }),
    config: {
      ...base.config,
      theme_mode: options.theme_mode ?? 'system',
      debug_mode: options.debug_mode ?? false,
      ...options.config,
    },
    ...options.over,
  };
  return snap as AppSnapshot;
};
