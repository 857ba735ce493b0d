// A HUD state for tests: recording in voice mode with nothing heard yet; a test names only what
// its case changes.
import type { HudState } from '../api/types';

export const hudState = (over: Partial<HudState> = {}): HudState => ({
  visible: true,
  mode: 'voice',
  phase: 'recording',
  seconds: 0,
  level: 0,
  db: -96,
  waveform: [],
  text: '',
  note: null,
  ...over,
});
