// What the input visualisation computes, free of React and canvas: channels, the demo loop,
// release holds, pointer and pulses, the headline, and the per-frame easing of glows and dial.
import type { ConnectionStatus, HudState } from '../api/types';

export type ChannelId = 'left' | 'right' | 'middle' | 'sw1' | 'sw2' | 'sw3' | 'sw4';
export type ChannelTone = 'accent' | 'warm' | 'neutral';
export type HeadlineTone = ChannelTone | 'idle';

export interface InputChannel {
  id: ChannelId;
  label: string;
  shortLabel: string;
  debugLabel: string;
  description: string;
  tone: ChannelTone;
  nx: number;
  ny: number;
  angle: number;
}

export const INPUT_CHANNELS: readonly InputChannel[] = [
  {
    id: 'left',
    label: '左键',
    shortLabel: '左键',
    debugLabel: 'LMB',
    description: '左键按住 · 对应侧边光纹与机身微倾实时响应',
    tone: 'accent',
    nx: 0.56,
    ny: 0.36,
    angle: -0.34,
  },
  {
    id: 'right',
    label: '右键',
    shortLabel: '右键',
    debugLabel: 'RMB',
    description: '右键按住 · 对应侧边光纹与机身微倾实时响应',
    tone: 'accent',
    nx: 0.78,
    ny: 0.33,
    angle: 0.3,
  },
  {
    id: 'middle',
    label: '中键',
    shortLabel: '中键',
    debugLabel: 'MMB',
    description: '中键按住 · 中心触控圆盘与拨环光纹同步汇聚',
    tone: 'accent',
    nx: 0.67,
    ny: 0.48,
    angle: 0.08,
  },
  {
    id: 'sw1',
    label: '语音键',
    shortLabel: 'SW1 语音键',
    debugLabel: 'SW1',
    description: '按住说话，松开自动上屏 · 声学共振波纹由机顶扩散',
    tone: 'accent',
    nx: 0.82,
    ny: 0.37,
    angle: -0.44,
  },
  {
    id: 'sw2',
    label: '操作键',
    shortLabel: 'SW2 操作键',
    debugLabel: 'SW2',
    description: '直呼语音宏指令 · 暖日微光脉冲提示宏通道就绪',
    tone: 'warm',
    nx: 0.85,
    ny: 0.51,
    angle: 0.24,
  },
  {
    id: 'sw3',
    label: '确认键',
    shortLabel: 'SW3 确认 (Enter)',
    debugLabel: 'SW3',
    description: '左侧上肩键 · 发送确认回车 (HID Enter)',
    tone: 'neutral',
    nx: 0.52,
    ny: 0.36,
    angle: -0.5,
  },
  {
    id: 'sw4',
    label: '删除键',
    shortLabel: 'SW4 删除 (Backspace)',
    debugLabel: 'SW4',
    description: '左侧中段键 · 发送退格删除 (HID Backspace)',
    tone: 'neutral',
    nx: 0.49,
    ny: 0.54,
    angle: 0.46,
  },
];

export const channelById = Object.fromEntries(INPUT_CHANNELS.map((c) => [c.id, c])) as Record<
  ChannelId,
  InputChannel
>;

/** The order in which active channels are listed. */
export const CHANNEL_ORDER: readonly ChannelId[] = [
  'sw1',
  'sw2',
  'left',
  'right',
  'middle',
  'sw3',
  'sw4',
];

export type DemoStep = { channels: ChannelId[]; ms: number } | { scroll: -1 | 1; ms: number };

export const DEMO_SEQUENCE: readonly DemoStep[] = [
  { channels: ['left'], ms: 1450 },
  { channels: ['left', 'right'], ms: 1650 },
  { channels: ['right'], ms: 1150 },
  { channels: [], ms: 550 },
  { scroll: -1, ms: 850 },
  { scroll: 1, ms: 900 },
  { channels: ['sw1'], ms: 2100 },
  { channels: [], ms: 550 },
  { channels: ['sw2'], ms: 1550 },
  { channels: [], ms: 500 },
  { channels: ['sw3'], ms: 950 },
  { channels: [], ms: 400 },
  { channels: ['sw4'], ms: 950 },
  { channels: [], ms: 800 },
];

export const RGB: Record<'dark' | 'light', Record<ChannelTone, [number, number, number]>> = {
  dark: { accent: [0, 255, 147], warm: [255, 103, 0], neutral: [220, 232, 228] },
  light: { accent: [0, 168, 93], warm: [226, 91, 0], neutral: [32, 38, 46] },
};

/** Milliseconds until a released key goes dark, or 0 to drop it at once. */
export function releaseDelay(
  channel: ChannelId,
  pressedAt: number | undefined,
  now: number,
): number {
  const minimum = channel === 'sw3' || channel === 'sw4' ? 140 : 65;
  const remaining = minimum - (now - (pressedAt ?? 0));
  return remaining > 12 ? remaining : 0;
}

export const POINTER_GAIN = 0.004;

export function movePointer(value: number, delta: number): number {
  return Math.max(-1, Math.min(1, value + delta * POINTER_GAIN));
}

/** A positive wheel delta turns the dial up (−1), a negative one down (+1). */
export function scrollDirection(delta: number): -1 | 0 | 1 {
  if (delta > 0) return -1;
  if (delta < 0) return 1;
  return 0;
}

export interface Pulse {
  id: number;
  nx: number;
  ny: number;
  tone: ChannelTone;
  born: number;
}

export const MAX_PULSES = 14;

export function pushPulse(pulses: Pulse[], pulse: Pulse): void {
  pulses.push(pulse);
  while (pulses.length > MAX_PULSES) pulses.shift();
}

/** The list without the channel; the same list when it does not hold it. */
export function without(list: ChannelId[], channel: ChannelId): ChannelId[] {
  return list.includes(channel) ? list.filter((c) => c !== channel) : list;
}

export function orderChannels(channels: Iterable<ChannelId>): ChannelId[] {
  const set = new Set(channels);
  return CHANNEL_ORDER.filter((id) => set.has(id));
}

export interface DerivedInput {
  recording: boolean;
  activeChannels: ChannelId[];
  headline: string;
  subline: string;
  primaryTone: HeadlineTone;
}

export interface DeriveArgs {
  mode: 'live' | 'demo';
  connectionStatus: ConnectionStatus | string;
  /** The live state's phase and mode: its level is read by the stage per frame, not here. */
  hud: Pick<HudState, 'phase' | 'mode'> | null;
  usbCharging: boolean;
  debugMode: boolean;
  live: readonly ChannelId[];
  simulated: readonly ChannelId[];
  demo: readonly ChannelId[];
  scrollDir: number;
}

export function deriveInput(args: DeriveArgs): DerivedInput {
  const recording = args.connectionStatus === 'recording' || args.hud?.phase === 'recording';
  const macro = recording && args.hud?.mode === 'macro';
  const base = args.mode === 'demo' ? [...args.demo] : [...args.live, ...args.simulated];
  if (recording) base.push(macro ? 'sw2' : 'sw1');
  const activeChannels = orderChannels(base);
  return { recording, activeChannels, ...headlineFor(args, activeChannels) };
}

/**
 * The level the stage breathes with: the live level while recording (never below a quarter, so
 * a pause still shows), a steady level for a simulated SW1 press, else none.
 */
export function stageAudioLevel(
  recording: boolean,
  hud: Pick<HudState, 'level'> | null,
  activeChannels: readonly ChannelId[],
): number {
  if (recording && hud) return Math.max(0.25, hud.level);
  return activeChannels.includes('sw1') ? 0.62 : 0;
}

function headlineFor(
  args: DeriveArgs,
  active: ChannelId[],
): Pick<DerivedInput, 'headline' | 'subline' | 'primaryTone'> {
  const demo = args.mode === 'demo';
  if (active.length === 1) {
    const channel = channelById[active[0]];
    const subline = demo ? '正在演示真实按键按压、组合与光纹响应。' : channel.description;
    let headline = `${channel.label}按住`;
    if (channel.id === 'sw1')
      headline = args.debugMode ? 'SW1 语音键 · 正在聆听' : '语音键按住 · 正在聆听';
    if (channel.id === 'sw2')
      headline = args.debugMode ? 'SW2 操作键 · 语音宏' : '操作键按住 · 语音宏';
    return { headline, subline, primaryTone: channel.tone };
  }
  if (active.length > 1) {
    return {
      headline: `${active.map((id) => channelById[id].label).join(' + ')}按住`,
      subline: demo
        ? '多键组合演示 · 机身姿态与多组背景光纹同步叠加。'
        : '松开按键，对应位置的背景光纹与机身微倾将自然回落。',
      primaryTone: channelById[active[0]].tone,
    };
  }
  if (args.scrollDir !== 0) {
    return {
      headline: args.scrollDir < 0 ? '拨环向上滚动' : '拨环向下滚动',
      subline: args.debugMode
        ? '光电正交编码器驱动 · 炭黑齿纹拨环随惯性实时旋转。'
        : '滚轮拨环旋转中 · 炭黑拨环与声学背景光纹同步响应。',
      primaryTone: 'accent',
    };
  }
  if (args.connectionStatus === 'ota')
    return {
      headline: '固件安全升级中',
      subline: '请保持鼠标电量充足与无线连接稳定，升级期间请勿断电。',
      primaryTone: 'warm',
    };
  if (args.connectionStatus === 'connecting')
    return {
      headline: '正在寻找设备',
      subline: '通过低功耗蓝牙自动探测并重连。',
      primaryTone: 'warm',
    };
  if (args.usbCharging)
    return {
      headline: 'USB-C 正在充电',
      subline: '尾部充电指示灯柔和呼吸，可随时拔线或继续使用。',
      primaryTone: 'warm',
    };
  if (args.connectionStatus === 'disconnected')
    return {
      headline: '等待连接鼠标',
      subline: '打开鼠标尾部电源滑块即可自动唤醒并连接蓝牙。',
      primaryTone: 'idle',
    };
  return {
    headline: '全部松开',
    subline: demo
      ? '正在循环演示 Kestrival 实体按键与拨环的实时视觉反馈。'
      : '操作 Kestrival 鼠标按键、拨环或按住 SW1 语音键，背景与模型将实时响应。',
    primaryTone: 'idle',
  };
}

/** One frame of a channel glow: 24 % of the way up when on, 12 % down when off. */
export function stepGlow(level: number, on: boolean): number {
  if (on) return level + (1 - level) * 0.24;
  const next = level * 0.88;
  return next < 0.005 ? 0 : next;
}

export interface DialSpin {
  angle: number;
  velocity: number;
}

export function kickDial(spin: DialSpin, impulse: number): DialSpin {
  return { ...spin, velocity: spin.velocity + impulse * 11.5 };
}

/** One frame of the dial's inertia; answers whether it still turns. */
export function stepDial(spin: DialSpin): { spin: DialSpin; moving: boolean } {
  if (Math.abs(spin.velocity) <= 0.04)
    return { spin: { angle: spin.angle, velocity: 0 }, moving: false };
  return {
    spin: { angle: spin.angle + spin.velocity, velocity: spin.velocity * 0.9 },
    moving: true,
  };
}

export const PULSE_LIFE_MS = 1080;

export function pulseRadius(age: number, size: number): number {
  return 30 + (1 - (1 - age) ** 3) * size * 0.42;
}
