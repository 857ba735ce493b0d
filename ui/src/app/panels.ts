// The pages other modules provide, each loaded on first use as its own chunk.
import { lazy } from 'react';

export const VoiceMacrosPanel = lazy(() => import('../macros/VoiceMacrosPanel'));
export const DebugDiagnosticsPanel = lazy(() => import('../diagnostics/DebugDiagnosticsPanel'));
export const GeneralSettings = lazy(() => import('../settings/general/GeneralSettingsTab'));
export const HistoryPage = lazy(() => import('../history/HistoryPage'));
export const LogsPage = lazy(() => import('../logs/LogsPage'));
