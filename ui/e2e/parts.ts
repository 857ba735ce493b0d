// Where the tests find the parts of the page: by role and name as a screen reader user would,
// and, for the few parts that are drawings only, by their class.
import type { Page } from 'playwright-core';

/** The block of the progress bar named `name`: its text is the caption under the bar. */
export const progressBlock = (page: Page, name: string) =>
  page.getByRole('progressbar', { name }).locator('..');

/** The same block for a script inside the page. */
export const progressBlockSelector = (name: string) =>
  `:has(> [role="progressbar"][aria-label="${name}"])`;

/** The headline of the debug overview's live key state. */
export const liveHeadline = (page: Page) =>
  page.getByRole('region', { name: 'HID 按键与实时状态' }).getByRole('heading');

/** The same headline for a script inside the page. */
export const liveHeadlineSelector = '[aria-label="HID 按键与实时状态"] h2';

/** The debug overview's chip of a key, wheel or port. */
export const hardwareChip = (page: Page, label: string) =>
  page
    .getByRole('region', { name: '硬件结构与实时按键预览' })
    .getByRole('button', { name: label, exact: true });

/** The chip in `place` (from 1) for a script inside the page. */
export const hardwareChipSelector = (place: number) =>
  `[aria-label="硬件结构与实时按键预览"] button:nth-of-type(${place})`;

/** The file update's steps, shown or kept in their room while waiting. */
export const updateSteps = (page: Page) =>
  page.getByRole('list', { name: '更新步骤', includeHidden: true }).getByRole('listitem', {
    includeHidden: true,
  });

/** The firmware slots the mouse reported, one item each. */
export const firmwareSlots = (page: Page) =>
  page.getByRole('list', { name: '固件槽位' }).getByRole('listitem');

/** The HUD's stage, the button that puts it away, whichever name its state gives it. */
export const hudStage = (page: Page) =>
  page.getByRole('button', { name: /^(语音状态悬浮条|缺少辅助功能权限)/ });

/** The HUD's timer, hidden from screen readers so that its ticks do not drown the phases. */
export const hudTimer = (page: Page) => hudStage(page).getByText(/^\d+\.\ds$/);

/** A history card's transcript: the card's free text, which no role of its own names. */
export const transcriptOf = '.transcript-body';

/** A history card's line of time, length and size: free text too. */
export const metaOf = '.transcript-meta';

/**
 * Drawings only: hidden from assistive technology or saying what they say by their look, so no
 * role or text names them.
 */
export const drawn = {
  /** The HUD's capsule: its phase and mode are its look, written in its class. */
  capsule: '.hud-capsule',
  /** The HUD's centre, which holds the level bars, the transcribing rail or the state's word. */
  centre: '.hud-center-meter',
  /** The word of a finished or failed HUD state, for a script inside the page. */
  word: '.hud-mini-state',
  /** The HUD's timer, for a script inside the page. */
  timer: '.hud-timer',
  /** The HUD's phase icon: its stroke colour and its motion class. */
  emblem: '.hud-emblem svg',
  /** The HUD's transcribing rail and the bar that slides along it. */
  shimmer: '.hud-shimmer-rail .hud-shimmer-bar',
  /** A level meter: its class says whether it is live or at rest. */
  meter: '.wave-meter',
  /** The bars of a level meter: their heights are the levels. */
  bars: '.wave-bar-unit',
  /** The pointer dot on the debug overview's drawing of the mouse. */
  pointer: '.mv-pointer',
  /** The live stage behind the debug overview. */
  stage: '.ambient-stage',
  /** The dot beside a connection status: its colour, in its class, is the status. */
  statusDot: '.status-dot',
} as const;
