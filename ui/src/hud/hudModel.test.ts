import { describe, expect, it } from 'vitest';
import type { HudMode, HudPhase, HudState } from '../api/types';
import {
  capsuleClass,
  doneWord,
  emblem,
  errorWord,
  isDismissKey,
  isPermissionCase,
  stageLabel,
  stageTooltip,
  timerText,
} from './hudModel';
import { hudState } from '../testing/hudState';

// The model's cases start from a finished dictation.
const state = (over: Partial<HudState>): HudState => hudState({ phase: 'done', ...over });

const bothMarkers = '未获得辅助功能权限，文字已留在剪贴板';

describe('the word shown when done', () => {
  it.each<[string, HudMode, string | null, string, string]>([
    ['macro text cut to six characters', 'macro', null, '打开微信并发送消息', '打开微信并发'],
    ['macro text of six or fewer', 'macro', null, '复制', '复制'],
    ['macro without text', 'macro', null, '', '已执行'],
    [
      'macro wins over the permission note',
      'macro',
      bothMarkers,
      '打开微信并发送消息',
      '打开微信并发',
    ],
    ['macro text with emoji counts characters', 'macro', null, '😀😀😀😀😀😀😀', '😀😀😀😀😀😀'],
    ['missing permission wins over the clipboard', 'voice', bothMarkers, '你好', '缺权限'],
    ['missing permission in WeChat mode', 'wechat', '缺少辅助功能权限', '', '缺权限'],
    ['WeChat delivers', 'wechat', null, '你好', '已送达'],
    ['WeChat wins over the clipboard', 'wechat', '已复制到剪贴板', '你好', '已送达'],
    ['clipboard', 'voice', '已复制到剪贴板', '你好', '已复制'],
    ['typed', 'voice', null, '你好', '已上屏'],
    ['an unrelated note', 'voice', '已通过原生输入法上屏', '你好', '已上屏'],
  ])('%s', (_case, mode, note, text, word) => {
    expect(doneWord({ mode, note, text })).toBe(word);
  });
});

describe('the permission case', () => {
  it.each<[HudPhase, HudMode, string | null, boolean]>([
    ['done', 'voice', bothMarkers, true],
    ['done', 'wechat', bothMarkers, true],
    ['done', 'macro', bothMarkers, false],
    ['error', 'voice', bothMarkers, false],
    ['done', 'voice', '已复制到剪贴板', false],
    ['done', 'voice', null, false],
  ])('phase %s, mode %s, note %s: %s', (phase, mode, note, expected) => {
    const hud = state({ phase, mode, note });
    expect(isPermissionCase(hud)).toBe(expected);
    expect(stageLabel(hud)).toBe(
      expected ? '缺少辅助功能权限，点击前往系统设置授权' : '语音状态悬浮条，点击收起',
    );
  });

  it.each([
    ['the permission case', state({ note: bothMarkers }), '点击前往系统设置授予辅助功能权限'],
    ['a note', state({ phase: 'recording', note: '按住 SW1 说话' }), '按住 SW1 说话'],
    ['an empty note', state({ note: '' }), '点击收起'],
    ['no note', state({}), '点击收起'],
  ])('tooltip with %s', (_case, hud, tooltip) => {
    expect(stageTooltip(hud)).toBe(tooltip);
  });
});

describe('the emblem', () => {
  it.each<[HudPhase, HudMode, 'dark' | 'light', string, number, string, string | null]>([
    ['done', 'voice', 'dark', 'check', 2.6, '#00FF93', null],
    ['done', 'macro', 'light', 'check', 2.6, '#E25B00', null],
    ['done', 'wechat', 'light', 'check', 2.6, '#00A85D', null],
    ['error', 'voice', 'dark', 'alert', 2.2, '#FF6700', null],
    ['error', 'voice', 'light', 'alert', 2.2, '#E25B00', null],
    ['recording', 'voice', 'dark', 'mic', 2.4, '#00FF93', 'hud-o-breathe'],
    ['recording', 'macro', 'dark', 'zap', 2.4, '#FF6700', 'hud-o-breathe'],
    ['transcribing', 'wechat', 'light', 'mic', 2.4, '#00A85D', 'hud-o-pulse'],
    ['transcribing', 'macro', 'light', 'zap', 2.4, '#E25B00', 'hud-o-pulse'],
    ['idle', 'voice', 'dark', 'mic', 2.4, 'rgba(255,255,255,0.45)', null],
    ['idle', 'macro', 'light', 'zap', 2.4, 'rgba(28,28,30,0.4)', null],
  ])('phase %s, mode %s, %s theme', (phase, mode, theme, icon, strokeWidth, colour, motion) => {
    expect(emblem(phase, mode, theme)).toEqual({ icon, strokeWidth, colour, motion });
  });
});

describe('texts and classes', () => {
  it.each([
    [12.345, '12.3s'],
    [0, '0.0s'],
    [2.4, '2.4s'],
    [59.96, '60.0s'],
    [Number.NaN, '0.0s'],
  ])('timer of %s seconds is %s', (seconds, text) => {
    expect(timerText(seconds)).toBe(text);
  });

  // The stylesheet draws a capsule by its phase and its mode; a state without a mode is drawn as dictation.
  it.each<[HudPhase, HudMode | '', string[]]>([
    ['recording', 'macro', ['phase-recording', 'mode-macro']],
    ['done', '', ['phase-done', 'mode-voice']],
  ])('capsule of %s/%s', (phase, mode, classes) => {
    expect(capsuleClass(phase, mode).split(' ')).toEqual(expect.arrayContaining(classes));
  });

  it.each([
    [null, '未完成'],
    ['', '未完成'],
    ['识别服务超时', '识别服务超时'],
  ])('error word for note %s', (note, word) => {
    expect(errorWord(note)).toBe(word);
  });

  it.each([
    ['Escape', true],
    ['Enter', true],
    [' ', true],
    ['Tab', false],
    ['a', false],
  ])('key %j dismisses: %s', (key, expected) => {
    expect(isDismissKey(key)).toBe(expected);
  });
});
