// The pages other modules provide, loaded on first use. Each module's default export is the page
// component; a module that is not in the tree yet leaves its page on the loading text.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { AppConfig, AppSnapshot, RecordingItem } from '../api/types';
import type { SaveFn } from './saveQueue';
import type { DebugDraft, Finish, Page, Tone } from './frameModel';

export type Notify = (tone: Tone, text: string) => void;

export interface VoiceMacrosPanelProps {
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  onSaveConfig: SaveFn;
  onResetDefaults: () => Promise<void>;
  onNotify: Notify;
}

export interface DebugDiagnosticsPanelProps {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  onRefreshSnapshot: () => Promise<void>;
  onReconnect: () => Promise<void>;
  onOpenLogs: () => void;
  onNotify: Notify;
}

/** The third settings tab: theme, finish, HUD switch, debug mode and the debug overrides. */
export interface GeneralSettingsTabProps {
  snap: AppSnapshot;
  /** The configuration under the drafts. */
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  finish: Finish;
  onChangeFinish: (finish: Finish) => void;
  onSave: SaveFn;
  onToggleDebug: (on: boolean) => void;
  debugDraft: DebugDraft;
  setDebugDraft: (update: (draft: DebugDraft) => DebugDraft) => void;
  onNotify: Notify;
}

export interface HistoryPageProps {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  onReloadRecordings: () => void;
  onNotify: Notify;
  onClearToast: () => void;
}

export interface LogsPageProps {
  snap: AppSnapshot;
  onSnapshot: (snapshot: AppSnapshot) => void;
  onNotify: Notify;
  onClearToast: () => void;
  onNavigate: (page: Page) => void;
}

type Module<P> = { default: ComponentType<P> };
const modules = import.meta.glob([
  '../macros/VoiceMacrosPanel.tsx',
  '../diagnostics/DebugDiagnosticsPanel.tsx',
  '../settings/general/GeneralSettingsTab.tsx',
  '../history/HistoryPage.tsx',
  '../logs/LogsPage.tsx',
]);

function lazyPanel<P>(path: string): LazyExoticComponent<ComponentType<P>> | null {
  const load = modules[path] as (() => Promise<Module<P>>) | undefined;
  return load ? lazy(load) : null;
}

export const VoiceMacrosPanel = lazyPanel<VoiceMacrosPanelProps>('../macros/VoiceMacrosPanel.tsx');
export const DebugDiagnosticsPanel = lazyPanel<DebugDiagnosticsPanelProps>('../diagnostics/DebugDiagnosticsPanel.tsx');
export const GeneralSettingsTab = lazyPanel<GeneralSettingsTabProps>('../settings/general/GeneralSettingsTab.tsx');
export const HistoryPage = lazyPanel<HistoryPageProps>('../history/HistoryPage.tsx');
export const LogsPage = lazyPanel<LogsPageProps>('../logs/LogsPage.tsx');
