import { describe, expect, it } from 'vitest';
import type { HudState } from '../api/types';
import {
  DEMO_SEQUENCE,
  deriveInput,
  kickDial,
  movePointer,
  pushPulse,
  releaseDelay,
  scrollDirection,
  stageAudioLevel,
  stepDial,
  stepGlow,
  type DeriveArgs,
  type Pulse,
} from './mouseModel';

const hud = (over: Partial<HudState>): HudState => ({
  visible: true,
  mode: 'voice',
  phase: 'recording',
  seconds: 1,
  level: 0.1,
  db: -30,
  waveform: [],
  text: '',
  note: null,
  ...over,
});
const args = (over: Partial<DeriveArgs>): DeriveArgs => ({
  mode: 'live',
  connectionStatus: 'connected',
  hud: null,
  usbCharging: false,
  debugMode: false,
  live: [],
  simulated: [],
  demo: [],
  scrollDir: 0,
  ...over,
});

describe('input visualisation logic', () => {
  it.each([
    ['sw3', 1000, 1020, 120],
    ['sw4', 1000, 1000, 140],
    ['left', 1000, 1020, 45],
    ['left', 1000, 1060, 0],
    ['left', undefined, 5000, 0],
    ['right', 1000, 1053, 0],
  ] as const)('release of %s pressed at %s, now %s, waits %s ms', (channel, at, now, wait) =>
    expect(releaseDelay(channel, at, now)).toBe(wait),
  );

  it('pointer motion clamps at ±1', () => {
    let x = 0;
    for (let i = 0; i < 300; i += 1) x = movePointer(x, 1);
    expect(x).toBe(1);
    expect(movePointer(-0.999, -5)).toBe(-1);
    expect(movePointer(0, 25)).toBeCloseTo(0.1);
  });

  it.each([
    [3, -1],
    [-2, 1],
    [0, 0],
  ])('scroll delta %s turns %s', (delta, dir) => expect(scrollDirection(delta)).toBe(dir));

  it('keeps at most 14 pulses, dropping the oldest', () => {
    const pulses: Pulse[] = [];
    for (let id = 1; id <= 15; id += 1)
      pushPulse(pulses, { id, nx: 0, ny: 0, tone: 'accent', born: id });
    expect(pulses.map((p) => p.id)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
  });

  it('the demo cycle lasts 14 350 ms over 14 steps', () => {
    expect(DEMO_SEQUENCE).toHaveLength(14);
    expect(DEMO_SEQUENCE.reduce((sum, step) => sum + step.ms, 0)).toBe(14_350);
  });

  it('the dial spins 11.5° in the first frame and decays by 10 % until below 0.04', () => {
    let spin = kickDial({ angle: 0, velocity: 0 }, -1);
    const first = stepDial(spin);
    expect(first.spin.angle).toBe(-11.5);
    expect(first.spin.velocity).toBeCloseTo(-10.35);
    spin = first.spin;
    let frames = 1;
    for (;;) {
      const next = stepDial(spin);
      spin = next.spin;
      if (!next.moving) break;
      frames += 1;
    }
    expect(spin.velocity).toBe(0);
    expect(frames).toBe(Math.ceil(Math.log(0.04 / 11.5) / Math.log(0.9)));
  });

  it('glows rise by 24 % and fall by 12 %, snapping to 0', () => {
    expect(stepGlow(0, true)).toBeCloseTo(0.24);
    expect(stepGlow(1, false)).toBeCloseTo(0.88);
    expect(stepGlow(0.0056, false)).toBe(0);
  });

  it.each([
    [
      'one key',
      args({ live: ['sw3'] }),
      ['sw3'],
      '确认键按住',
      '左侧上肩键 · 发送确认回车 (HID Enter)',
      'neutral',
    ],
    [
      'sw1 in debug',
      args({ live: ['sw1'], debugMode: true }),
      ['sw1'],
      'SW1 语音键 · 正在聆听',
      '按住说话，松开自动上屏 · 声学共振波纹由机顶扩散',
      'accent',
    ],
    [
      'a combination in order',
      args({ live: ['right'], simulated: ['left'] }),
      ['left', 'right'],
      '左键 + 右键按住',
      '松开按键，对应位置的背景光纹与机身微倾将自然回落。',
      'accent',
    ],
    [
      'a demo key',
      args({ mode: 'demo', demo: ['sw2'], live: ['left'] }),
      ['sw2'],
      '操作键按住 · 语音宏',
      '正在演示真实按键按压、组合与光纹响应。',
      'warm',
    ],
    [
      'a voice recording',
      args({ hud: hud({}) }),
      ['sw1'],
      '语音键按住 · 正在聆听',
      '按住说话，松开自动上屏 · 声学共振波纹由机顶扩散',
      'accent',
    ],
    [
      'a macro recording',
      args({ connectionStatus: 'recording', hud: hud({ mode: 'macro', phase: 'idle' }) }),
      ['sw2'],
      '操作键按住 · 语音宏',
      '直呼语音宏指令 · 暖日微光脉冲提示宏通道就绪',
      'warm',
    ],
    [
      'the wheel up',
      args({ scrollDir: -1 }),
      [],
      '拨环向上滚动',
      '滚轮拨环旋转中 · 炭黑拨环与声学背景光纹同步响应。',
      'accent',
    ],
    [
      'an update',
      args({ connectionStatus: 'ota' }),
      [],
      '固件安全升级中',
      '请保持鼠标电量充足与无线连接稳定，升级期间请勿断电。',
      'warm',
    ],
    [
      'charging',
      args({ usbCharging: true }),
      [],
      'USB-C 正在充电',
      '尾部充电指示灯柔和呼吸，可随时拔线或继续使用。',
      'warm',
    ],
    [
      'no mouse',
      args({ connectionStatus: 'disconnected' }),
      [],
      '等待连接鼠标',
      '打开鼠标尾部电源滑块即可自动唤醒并连接蓝牙。',
      'idle',
    ],
    [
      'nothing held',
      args({}),
      [],
      '全部松开',
      '操作 Kestrival 鼠标按键、拨环或按住 SW1 语音键，背景与模型将实时响应。',
      'idle',
    ],
  ] as const)('%s', (_k, input, active, headline, subline, tone) => {
    const out = deriveInput(input);
    expect([out.activeChannels, out.headline, out.subline, out.primaryTone]).toEqual([
      active,
      headline,
      subline,
      tone,
    ]);
  });

  it.each([
    [args({ hud: hud({ level: 0.1 }) }), 0.25],
    [args({ hud: hud({ level: 0.8 }) }), 0.8],
    [args({ simulated: ['sw1'] }), 0.62],
    [args({}), 0],
    [args({ hud: hud({ phase: 'done', level: 0.8 }) }), 0],
  ])('audio level %#', (input, level) => {
    const out = deriveInput(input);
    expect(stageAudioLevel(out.recording, input.hud as HudState, out.activeChannels)).toBe(level);
  });
});
