import { Suspense } from 'react';
import type { AppSnapshot } from '../api/types';
import { DebugOverview } from '../overview/DebugOverview';
import { UserOverview } from '../overview/UserOverview';
import { SettingsPage } from '../settings/SettingsPage';
import { configView } from './frameModel';
import { DebugDiagnosticsPanel, HistoryPage, LogsPage, VoiceMacrosPanel } from './panels';
import type { MainWindow } from './useMainWindow';

function Loading({ text }: { text: string }) {
  return <div className="page-loading">{text}</div>;
}

/** The page the navigation points at, given the frame's state and operations it needs. */
export function CurrentPage({ win, snapshot }: { win: MainWindow; snapshot: AppSnapshot }) {
  const { frame, ops, actions, debugMode } = win;
  const { notify, clearToast } = win.toasts;
  const recordings = win.recordings.recordings;

  switch (win.page) {
    case 'overview':
      return <OverviewPage win={win} snapshot={snapshot} />;
    case 'macros':
      return (
        <Suspense fallback={<Loading text="正在加载语音指令…" />}>
          <VoiceMacrosPanel
            config={snapshot.config}
            debugMode={debugMode}
            saving={win.saving}
            onSaveConfig={actions.saveOrReject}
            onResetDefaults={() => void actions.resetDefaults()}
            onNotify={notify}
          />
        </Suspense>
      );
    case 'diagnostics':
      return (
        <Suspense fallback={<Loading text="正在加载工程诊断…" />}>
          <DebugDiagnosticsPanel
            snap={snapshot}
            recordings={recordings}
            onRefreshSnapshot={actions.refreshSnapshot}
            onReconnect={actions.reconnect}
            onOpenLogs={() => ops.navigate('logs')}
            onNotify={notify}
          />
        </Suspense>
      );
    case 'history':
      return (
        <Suspense fallback={null}>
          <HistoryPage
            snap={snapshot}
            recordings={recordings}
            onReloadRecordings={() => void win.recordings.reload()}
            onNotify={notify}
            onClearToast={clearToast}
            view={frame.historyView}
            onViewChange={ops.keepHistoryView}
          />
        </Suspense>
      );
    case 'logs':
      return (
        <Suspense fallback={null}>
          <LogsPage
            snap={snapshot}
            onSnapshot={win.feed.accept}
            onNotify={notify}
            onClearToast={clearToast}
            onNavigate={ops.navigate}
            view={frame.logsView}
            onViewChange={ops.keepLogsView}
          />
        </Suspense>
      );
    case 'settings':
      return <Settings win={win} snapshot={snapshot} />;
  }
}

/** The overview: the engineering one in debug mode, else the user's. */
function OverviewPage({ win, snapshot }: { win: MainWindow; snapshot: AppSnapshot }) {
  const { frame, ops, actions, debugMode, model } = win;
  const recordings = win.recordings.recordings;
  return debugMode ? (
    <DebugOverview
      snap={snapshot}
      liveHud={win.feed.liveHud}
      recordings={recordings}
      mouse={win.mouse}
      actions={actions}
      onFocusPart={ops.focusPart}
      onNavigate={ops.navigate}
    />
  ) : (
    <UserOverview
      snap={snapshot}
      liveHud={win.feed.liveHud}
      finish={frame.finish}
      downloadingModel={model.downloading}
      onChangeFinish={ops.chooseFinish}
      onPatchConfig={(patch) => void actions.save(patch)}
      onConnectToggle={() => void actions.connectToggle()}
      onOpenAccessibility={() => void actions.openAccessibility()}
      onOpenInputMonitoring={() => void actions.openInputMonitoring()}
      onEnableNativeIme={() => void actions.enableNativeIme()}
      onDownloadModel={() => void actions.downloadModel()}
      onNavigate={ops.navigate}
    />
  );
}

/** The settings page with the configuration as its fields show it, drafts over the snapshot's. */
function Settings({ win, snapshot }: { win: MainWindow; snapshot: AppSnapshot }) {
  const { frame, ops, actions, debugMode, model } = win;
  return (
    <SettingsPage
      tab={frame.settingsTab}
      onTab={ops.selectTab}
      snap={snapshot}
      config={configView(snapshot.config, frame.drafts)}
      drafts={frame.drafts}
      onDraft={ops.updateDraft}
      debugMode={debugMode}
      saving={win.saving}
      finish={frame.finish}
      onChangeFinish={ops.chooseFinish}
      actions={actions}
      downloadingModel={model.downloading}
      modelProgress={model.progress}
      device={win.device}
    />
  );
}
