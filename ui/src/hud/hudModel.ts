// What the HUD shows for a state: pure derivations, so tables can test them without rendering.
import type { HudMode, HudPhase, HudState, ResolvedTheme } from '../api/types';

export const accessibilityMarker = '辅助功能';
const clipboardMarker = '剪贴板';

export const hudTexts = {
  permissionLabel: '缺少辅助功能权限，点击前往系统设置授权',
  label: '语音状态悬浮条，点击收起',
  permissionTooltip: '点击前往系统设置授予辅助功能权限',
  tooltip: '点击收起',
  unfinished: '未完成',
  macroDone: '已执行',
  missingPermission: '缺权限',
  delivered: '已送达',
  copied: '已复制',
  typed: '已上屏',
} as const;

export const initialHud: HudState = {
  visible: true,
  mode: 'voice',
  phase: 'recording',
  seconds: 0,
  level: 0,
  db: -96,
  waveform: new Array<number>(8).fill(0),
  text: '',
  note: null,
};

const roleColours = {
  dark: { accent: '#00FF93', warm: '#FF6700', idle: 'rgba(255,255,255,0.45)' },
  light: { accent: '#00A85D', warm: '#E25B00', idle: 'rgba(28,28,30,0.4)' },
} as const;

const has = (note: string | null, marker: string) => note != null && note.includes(marker);

/** The text was not typed because the accessibility permission is missing. */
export function isPermissionCase(hud: Pick<HudState, 'phase' | 'mode' | 'note'>): boolean {
  return hud.phase === 'done' && hud.mode !== 'macro' && has(hud.note, accessibilityMarker);
}

export function doneWord(hud: Pick<HudState, 'mode' | 'note' | 'text'>): string {
  if (hud.mode === 'macro') {
    const head = Array.from(hud.text).slice(0, 6).join('');
    return head === '' ? hudTexts.macroDone : head;
  }
  if (has(hud.note, accessibilityMarker)) return hudTexts.missingPermission;
  if (hud.mode === 'wechat') return hudTexts.delivered;
  if (has(hud.note, clipboardMarker)) return hudTexts.copied;
  return hudTexts.typed;
}

export function errorWord(note: string | null): string {
  return note != null && note !== '' ? note : hudTexts.unfinished;
}

export function modeColour(mode: HudMode, theme: ResolvedTheme): string {
  return mode === 'macro' ? roleColours[theme].warm : roleColours[theme].accent;
}

export function emblemColour(phase: HudPhase, mode: HudMode, theme: ResolvedTheme): string {
  if (phase === 'error') return roleColours[theme].warm;
  if (phase === 'idle') return roleColours[theme].idle;
  return modeColour(mode, theme);
}

export type EmblemIcon = 'check' | 'alert' | 'zap' | 'mic';

export interface Emblem {
  icon: EmblemIcon;
  strokeWidth: number;
  colour: string;
  motion: 'hud-o-breathe' | 'hud-o-pulse' | null;
}

export function emblem(phase: HudPhase, mode: HudMode, theme: ResolvedTheme): Emblem {
  if (phase === 'done')
    return { icon: 'check', strokeWidth: 2.6, colour: modeColour(mode, theme), motion: null };
  if (phase === 'error')
    return { icon: 'alert', strokeWidth: 2.2, colour: roleColours[theme].warm, motion: null };
  const motion =
    phase === 'recording' ? 'hud-o-breathe' : phase === 'transcribing' ? 'hud-o-pulse' : null;
  return {
    icon: mode === 'macro' ? 'zap' : 'mic',
    strokeWidth: 2.4,
    colour: emblemColour(phase, mode, theme),
    motion,
  };
}

export function timerText(seconds: number): string {
  return `${(Number.isFinite(seconds) ? seconds : 0).toFixed(1)}s`;
}

export function capsuleClass(phase: HudPhase, mode: HudMode | ''): string {
  return `hud-capsule phase-${phase} mode-${mode === '' ? 'voice' : mode}`;
}

export function stageLabel(hud: HudState): string {
  return isPermissionCase(hud) ? hudTexts.permissionLabel : hudTexts.label;
}

export function stageTooltip(hud: HudState): string {
  if (isPermissionCase(hud)) return hudTexts.permissionTooltip;
  return hud.note != null && hud.note !== '' ? hud.note : hudTexts.tooltip;
}

/** The keys that dismiss the HUD like a click. */
export function isDismissKey(key: string): boolean {
  return key === 'Escape' || key === 'Enter' || key === ' ' || key === 'Spacebar';
}
