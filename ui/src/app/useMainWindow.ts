// The main window's state, composed once per window: the snapshot feed, the toast, the save
// queue, the frame's own view state, and the flows that the frame hands to its pages.
import { bootThemeMode } from '../api';
import type { ResolvedTheme } from '../api/types';
import { useMouseInput, type MouseInput } from '../mouse/useMouseInput';
import { useResolvedTheme } from '../theme';
import { useFrameActions, type FrameActions } from './frameActions';
import { effectivePage, type Page } from './frameModel';
import { useFrameState, type FrameState, type FrameStateOps } from './frameState';
import { useShellEvent } from './hooks';
import { useDebugShortcut } from './useDebugShortcut';
import { useDeviceTab, type DeviceTab } from './useDeviceTab';
import { useLiveHud } from './liveHud';
import { useLocalModel, type LocalModel } from './useLocalModel';
import { useRecordings, type Recordings } from './useRecordings';
import { useSaveQueue } from './useSaveQueue';
import { useSnapshotFeed, type SnapshotFeed } from './useSnapshotFeed';
import { useToast, type ToastFeed } from './useToast';

const storage = () => window.localStorage;

export interface MainWindow {
  feed: SnapshotFeed;
  toasts: ToastFeed;
  saving: boolean;
  frame: FrameState;
  ops: FrameStateOps;
  debugMode: boolean;
  theme: ResolvedTheme;
  /** The page shown: the stored page, or the overview for a debug page outside debug mode. */
  page: Page;
  recordings: Recordings;
  model: LocalModel;
  actions: FrameActions;
  device: DeviceTab;
  mouse: MouseInput;
}

export function useMainWindow(): MainWindow {
  const feed = useSnapshotFeed();
  const { snapshot, liveHud } = feed;
  // The window follows the live state's phase and mode only, which change a few times per
  // recording; its level, timer and waveform are drawn by the parts that read the store.
  const fallback = snapshot?.hud ?? null;
  const phase = useLiveHud(liveHud, fallback, (hud) => hud?.phase);
  const hudMode = useLiveHud(liveHud, fallback, (hud) => hud?.mode);
  const hud = phase && hudMode ? { phase, mode: hudMode } : null;
  const toasts = useToast();
  const { notify, clearToast } = toasts;
  const { save, saving } = useSaveQueue(feed.accept, notify);
  const [frame, ops] = useFrameState(storage);

  const debugMode = snapshot?.config.debug_mode ?? false;
  const theme = useResolvedTheme(snapshot?.config.theme_mode ?? bootThemeMode());
  const page = effectivePage(frame.page, debugMode);
  const recordings = useRecordings(debugMode);
  const model = useLocalModel(notify, clearToast, debugMode);

  useShellEvent('kestrival:config-error', (text) => notify('warm', `保存托盘设置失败：${text}`));

  const status = snapshot?.connection_status ?? 'disconnected';
  const actions = useFrameActions({
    save,
    notify,
    clearToast,
    acceptSnapshot: feed.accept,
    acceptAnswer: feed.acceptAnswer,
    refreshSnapshot: feed.refresh,
    downloadModel: model.download,
    leaveDebugPages: ops.leaveDebugPages,
    status,
  });
  const device = useDeviceTab(actions, debugMode);
  useDebugShortcut(snapshot != null, debugMode, actions.toggleDebug);

  const mouse = useMouseInput({
    connectionStatus: status,
    hud,
    usbCharging: snapshot?.mouse_status?.usb_charging ?? false,
    isOverview: page === 'overview',
    debugMode,
  });

  return {
    feed,
    toasts,
    saving,
    frame,
    ops,
    debugMode,
    theme,
    page,
    recordings,
    model,
    actions,
    device,
    mouse,
  };
}
