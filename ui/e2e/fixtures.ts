// Records the scripted bridge answers with.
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

export const snapshot = (over: { theme_mode?: string; device_name?: string } = {}) => ({
  connection_status: 'connected',
  active_transport: 'ble',
  device: { name: over.device_name ?? '鼠标', address: 'AA', transport: 'ble', supports_touchpad_gain: true },
  hud: hudState({ visible: false, phase: 'idle' }),
  config: { theme_mode: over.theme_mode ?? 'system' },
  logs: [],
});
