export { APP_ICONS, applyTheme, resolveTheme, systemTheme, watchSystemTheme } from './theme';
export { useResolvedTheme } from './useResolvedTheme';
export { ToggleRow, type ToggleRowProps } from './ToggleRow';
export { SegmentGrid, type SegmentGridProps, type SegmentOption } from './SegmentGrid';
export { WaveMeter, type WaveMeterProps } from './WaveMeter';
export { waveBars, type WaveBar } from './waveBars';
export { arrowTarget, rovingKeyDown, rovingTabIndex } from './rovingFocus';
export * from './icons';
