import { RefreshCw } from 'lucide-react';
import { Suspense, type ReactNode } from 'react';
import { AmbientMouseStage } from '../mouse/AmbientMouseStage';
import { useMouseInput } from '../mouse/useMouseInput';
import { DebugOverview } from '../overview/DebugOverview';
import { UserOverview } from '../overview/UserOverview';
import { SettingsPage } from '../settings/SettingsPage';
import { useResolvedTheme } from '../theme';
import { BrandMark, Wordmark } from './Brand';
import { useFrameActions } from './frameActions';
import { configView, effectivePage } from './frameModel';
import { useFrameState } from './frameState';
import { useShellEvent } from './hooks';
import { DebugDiagnosticsPanel, HistoryPage, LogsPage, VoiceMacrosPanel } from './panels';
import { Sidebar } from './Sidebar';
import { ToastStrip } from './Toast';
import { useDebugShortcut } from './useDebugShortcut';
import { useDeviceTab } from './useDeviceTab';
import { useLocalModel } from './useLocalModel';
import { useRecordings } from './useRecordings';
import { useSaveQueue } from './useSaveQueue';
import { useSnapshotFeed } from './useSnapshotFeed';
import { useToast } from './useToast';
import './main.css';

const storage = () => window.localStorage;

function Loading({ text }: { text: string }) {
  return <div className="page-loading">{text}</div>;
}

/** The main window: draws the frame and the current page from the state its hooks hold. */
export default function App() {
  const feed = useSnapshotFeed();
  const { snapshot, liveHud, bootError, accept: acceptSnapshot, refresh: refreshSnapshot } = feed;
  const { toast, notify, clearToast } = useToast();
  const { save, saving } = useSaveQueue(acceptSnapshot, notify);
  const [frame, ops] = useFrameState(storage);
  const { page, settingsTab, drafts, finish } = frame;

  const debugMode = snapshot?.config.debug_mode ?? false;
  const theme = useResolvedTheme(snapshot?.config.theme_mode ?? 'system');
  const shownPage = effectivePage(page, debugMode);
  const isOverview = shownPage === 'overview';
  const { recordings, reload: reloadRecordings } = useRecordings(debugMode);
  const model = useLocalModel(notify, clearToast, debugMode);

  useShellEvent('kestrival:config-error', (text) => notify('warm', `保存托盘设置失败：${text}`));

  const status = snapshot?.connection_status ?? 'disconnected';
  const actions = useFrameActions({ save, notify, clearToast, acceptSnapshot, refreshSnapshot, downloadModel: model.download, leaveDebugPages: ops.leaveDebugPages, status });
  const device = useDeviceTab(actions, debugMode);

  useDebugShortcut(snapshot != null, debugMode, actions.toggleDebug);

  const mouse = useMouseInput({
    connectionStatus: status,
    hud: liveHud ?? snapshot?.hud ?? null,
    usbCharging: snapshot?.mouse_status?.usb_charging ?? false,
    isOverview,
    debugMode,
  });

  if (!snapshot) {
    return (
      <div className="boot-screen">
        <BrandMark size={44} />
        <Wordmark height={16} />
        <p className={bootError ? 'boot-error' : 'boot-text'}>{bootError ?? '正在启动…'}</p>
        {bootError && (
          <button type="button" className="btn" onClick={feed.retry}>
            <RefreshCw size={14} /> 重试
          </button>
        )}
      </div>
    );
  }

  const activeHud = liveHud ?? snapshot.hud;
  const view = configView(snapshot.config, drafts);

  let content: ReactNode;
  if (shownPage === 'overview') {
    content = debugMode ? (
      <DebugOverview snap={snapshot} activeHud={activeHud} recordings={recordings} mouse={mouse} actions={actions} onFocusPart={ops.focusPart} onNavigate={ops.navigate} />
    ) : (
      <UserOverview
        snap={snapshot}
        activeHud={activeHud}
        finish={finish}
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
  } else if (shownPage === 'macros') {
    content = (
      <Suspense fallback={<Loading text="正在加载语音指令…" />}>
        <VoiceMacrosPanel config={snapshot.config} debugMode={debugMode} saving={saving} onSaveConfig={actions.saveOrReject} onResetDefaults={() => void actions.resetDefaults()} onNotify={notify} />
      </Suspense>
    );
  } else if (shownPage === 'diagnostics') {
    content = (
      <Suspense fallback={<Loading text="正在加载工程诊断…" />}>
        <DebugDiagnosticsPanel snap={snapshot} recordings={recordings} onRefreshSnapshot={refreshSnapshot} onReconnect={actions.reconnect} onOpenLogs={() => ops.navigate('logs')} onNotify={notify} />
      </Suspense>
    );
  } else if (shownPage === 'history') {
    content = (
      <Suspense fallback={null}>
        <HistoryPage snap={snapshot} recordings={recordings} onReloadRecordings={() => void reloadRecordings()} onNotify={notify} onClearToast={clearToast} view={frame.historyView} onViewChange={ops.keepHistoryView} />
      </Suspense>
    );
  } else if (shownPage === 'logs') {
    content = (
      <Suspense fallback={null}>
        <LogsPage snap={snapshot} onSnapshot={acceptSnapshot} onNotify={notify} onClearToast={clearToast} onNavigate={ops.navigate} view={frame.logsView} onViewChange={ops.keepLogsView} />
      </Suspense>
    );
  } else {
    content = (
      <SettingsPage
        tab={settingsTab}
        onTab={ops.selectTab}
        snap={snapshot}
        config={view}
        drafts={drafts}
        onDraft={ops.updateDraft}
        debugMode={debugMode}
        saving={saving}
        finish={finish}
        onChangeFinish={ops.chooseFinish}
        actions={actions}
        downloadingModel={model.downloading}
        modelProgress={model.progress}
        device={device}
      />
    );
  }

  const canvas = debugMode && isOverview;
  // The scroll layer and the container both carry the overview marks: each has its own rules.
  const overviewClass = isOverview ? (debugMode ? ' is-overview' : ' is-overview is-user-overview') : '';
  return (
    <div className={`app-shell ${debugMode ? 'is-debug-mode' : 'is-user-mode'}`}>
      <Sidebar snap={snapshot} page={shownPage} debugMode={debugMode} theme={theme} recordings={recordings} onNavigate={ops.navigate} onExitDebug={() => actions.toggleDebug(false)} />
      <main className={canvas ? 'main-viewport is-canvas' : 'main-viewport'}>
        {debugMode && (
          <AmbientMouseStage
            status={status}
            usbCharging={snapshot.mouse_status?.usb_charging ?? false}
            audioLevel={mouse.effectiveAudioLevel}
            resolvedTheme={theme}
            isOverview={isOverview}
            debugMode={debugMode}
            focusPart={frame.focusPart}
            activeChannels={mouse.activeChannels}
            scrollImpulse={mouse.scrollImpulse}
            scrollTick={mouse.scrollTick}
            pointerNorm={mouse.pointerNorm}
            pulsesRef={mouse.pulsesRef}
          />
        )}
        <div className={`main-scroll-layer${overviewClass}`}>
          <div className={`main-container${overviewClass}`}>
            <ToastStrip toast={toast} onClose={clearToast} />
            {content}
          </div>
        </div>
      </main>
    </div>
  );
}
