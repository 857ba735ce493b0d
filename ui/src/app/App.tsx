import { RefreshCw } from 'lucide-react';
import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../api';
import type { AppConfigPatch, FirmwareUpdateInfo, FirmwareUpdateStatus, OtaProgress } from '../api/types';
import { initialHistoryView, type HistoryView } from '../history/historyLogic';
import { initialLogsView, type LogsView } from '../logs/logLogic';
import { AmbientMouseStage } from '../mouse/AmbientMouseStage';
import type { FocusPart } from '../mouse/MouseTopView';
import { useMouseInput } from '../mouse/useMouseInput';
import { DebugOverview } from '../overview/DebugOverview';
import { UserOverview } from '../overview/UserOverview';
import { SettingsPage } from '../settings/SettingsPage';
import { useResolvedTheme } from '../theme';
import { BrandMark, Wordmark } from './Brand';
import { initialDeviceTab, type DeviceTabState } from './deviceTabState';
import {
  advanceAppUpdate,
  configView,
  effectivePage,
  emptyDrafts,
  isConnected,
  isDebugShortcut,
  isTypingTarget,
  readFinish,
  writeFinish,
  debugPages,
  type AppUpdateMeter,
  type Drafts,
  type Finish,
  type Page,
  type SettingsTab,
  type Tone,
} from './frameModel';
import { DebugDiagnosticsPanel, HistoryPage, LogsPage, VoiceMacrosPanel } from './panels';
import { errorText } from './errorText';
import { type SaveFn } from './saveQueue';
import { Sidebar } from './Sidebar';
import { ToastStrip } from './Toast';
import { useShellEvent } from './hooks';
import { useLocalModel } from './useLocalModel';
import { useRecordings } from './useRecordings';
import { useSaveQueue } from './useSaveQueue';
import { useSnapshotFeed } from './useSnapshotFeed';
import { useToast } from './useToast';
import './main.css';

const storage = () => window.localStorage;

export interface FrameActions {
  save: SaveFn;
  notify: (tone: Tone, text: string) => void;
  clearToast: () => void;
  connectToggle: () => Promise<void>;
  reconnect: () => Promise<void>;
  refreshSnapshot: () => Promise<void>;
  openAccessibility: () => Promise<void>;
  openInputMonitoring: () => Promise<void>;
  enableNativeIme: () => Promise<void>;
  downloadModel: () => Promise<void>;
  toggleDebug: (on: boolean) => void;
}

function Loading({ text }: { text: string }) {
  return <div className="page-loading">{text}</div>;
}

/** The main window: holds the one copy of the snapshot and every piece of state its pages share. */
export default function App() {
  const feed = useSnapshotFeed();
  const { snapshot, liveHud, bootError, accept: acceptSnapshot, refresh: refreshSnapshot } = feed;
  const { toast, notify, clearToast } = useToast();
  const { save, saving } = useSaveQueue(acceptSnapshot, notify);
  const [page, setPage] = useState<Page>('overview');
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('voice');
  const [drafts, setDrafts] = useState<Drafts>(emptyDrafts);
  const [finish, setFinishState] = useState<Finish>(() => readFinish(storage));
  const [otaProgress, setOtaProgress] = useState<OtaProgress | null>(null);
  const [firmwareStatus, setFirmwareStatus] = useState<FirmwareUpdateStatus | null>(null);
  const [firmwareInfos, setFirmwareInfos] = useState<Record<string, FirmwareUpdateInfo>>({});
  const [appMeter, setAppMeter] = useState<AppUpdateMeter>({ bytes: 0, percent: null });
  const [focusPart, setFocusPart] = useState<FocusPart>(null);
  const [deviceTab, setDeviceTab] = useState<DeviceTabState>(initialDeviceTab);
  const [historyView, setHistoryView] = useState<HistoryView>(initialHistoryView);
  const [logsView, setLogsView] = useState<LogsView>(initialLogsView);

  const debugMode = snapshot?.config.debug_mode ?? false;
  const theme = useResolvedTheme(snapshot?.config.theme_mode ?? 'system');
  const shownPage = effectivePage(page, debugMode);
  const isOverview = shownPage === 'overview';
  const { recordings, reload: reloadRecordings } = useRecordings(debugMode);
  const model = useLocalModel(notify, clearToast, debugMode);
  const downloadModel = model.download;

  useShellEvent('kestrival:ota-progress', setOtaProgress);
  useShellEvent('kestrival:firmware-update', (status) => {
    setFirmwareStatus(status);
    if (status.info) setFirmwareInfos((infos) => ({ ...infos, [status.info!.product]: status.info! }));
  });
  useShellEvent('kestrival:app-update', (event) => setAppMeter((meter) => advanceAppUpdate(meter, event)));
  useShellEvent('kestrival:config-error', (text) => notify('warm', `保存托盘设置失败：${text}`));

  const toggleDebug = useCallback(
    (on: boolean) => {
      if (!on) setPage((current) => (debugPages.includes(current) ? 'overview' : current));
      void save({ debug_mode: on }, on ? '已进入调试模式' : '已返回标准模式');
    },
    [save],
  );

  const debugRef = useRef(debugMode);
  debugRef.current = debugMode;
  const readyRef = useRef(false);
  readyRef.current = snapshot != null;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDebugShortcut(event) || isTypingTarget(document.activeElement)) return;
      event.preventDefault();
      if (readyRef.current) toggleDebug(!debugRef.current);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleDebug]);

  const status = snapshot?.connection_status ?? 'disconnected';
  const connectToggle = useCallback(async () => {
    try {
      if (isConnected(status) || status === 'connecting') await api.disconnectDevice();
      else await api.connectDevice();
      acceptSnapshot(await api.getSnapshot());
    } catch (error) {
      notify('warm', `连接操作失败：${errorText(error)}`);
    }
  }, [status, acceptSnapshot, notify]);

  const reconnect = useCallback(async () => {
    try {
      await api.disconnectDevice();
      await api.connectDevice();
      acceptSnapshot(await api.getSnapshot());
      notify('ok', '已重新发起鼠标连接');
    } catch (error) {
      notify('warm', `重连失败：${errorText(error)}`);
    }
  }, [acceptSnapshot, notify]);

  const simple = (call: () => Promise<unknown>, ok: string, failure: string) => async () => {
    try {
      await call();
      notify('ok', ok);
    } catch (error) {
      notify('warm', `${failure}${errorText(error)}`);
    }
  };
  const openAccessibility = simple(api.openAccessibilitySettings, '已打开系统辅助功能设置，授权后返回将自动生效', '打开系统设置失败：');
  const openInputMonitoring = simple(api.openInputMonitoringSettings, '已打开系统输入监控设置，授权后可能需要重启客户端', '打开系统设置失败：');
  const enableNativeIme = simple(
    async () => {
      await api.enableNativeIme();
      acceptSnapshot(await api.getSnapshot());
    },
    '已启用 Kestrival 语音输入法',
    '启用失败：',
  );
  const resetDefaults = async () => {
    clearToast();
    try {
      acceptSnapshot(await api.resetDefaultMacros());
      notify('ok', '已恢复默认语音指令');
    } catch (error) {
      notify('warm', `恢复默认失败：${errorText(error)}`);
    }
  };
  // The panels' form of a save: it settles when the save ended and rejects when it failed.
  const saveOrReject = (patch: AppConfigPatch, successText?: string) => {
    let saved = false;
    return save(patch, successText, () => (saved = true)).then(() => {
      if (!saved) throw new Error('保存失败');
    });
  };

  const mouse = useMouseInput({
    connectionStatus: status,
    hud: liveHud ?? snapshot?.hud ?? null,
    usbCharging: snapshot?.mouse_status?.usb_charging ?? false,
    isOverview,
    debugMode,
  });

  const changeFinish = useCallback((next: Finish) => {
    setFinishState(next);
    writeFinish(storage, next);
  }, []);

  const navigate = useCallback((next: Page, tab?: SettingsTab) => {
    setPage(next);
    if (tab) setSettingsTab(tab);
  }, []);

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

  const actions: FrameActions = {
    save,
    notify,
    clearToast,
    connectToggle,
    reconnect,
    refreshSnapshot,
    openAccessibility,
    openInputMonitoring,
    enableNativeIme,
    downloadModel,
    toggleDebug,
  };
  const activeHud = liveHud ?? snapshot.hud;
  const view = configView(snapshot.config, drafts);

  let content: ReactNode;
  if (shownPage === 'overview') {
    content = debugMode ? (
      <DebugOverview snap={snapshot} activeHud={activeHud} recordings={recordings} mouse={mouse} actions={actions} onFocusPart={setFocusPart} onNavigate={navigate} />
    ) : (
      <UserOverview
        snap={snapshot}
        activeHud={activeHud}
        finish={finish}
        downloadingModel={model.downloading}
        onChangeFinish={changeFinish}
        onPatchConfig={(patch) => void save(patch)}
        onConnectToggle={() => void connectToggle()}
        onOpenAccessibility={() => void openAccessibility()}
        onOpenInputMonitoring={() => void openInputMonitoring()}
        onEnableNativeIme={() => void enableNativeIme()}
        onDownloadModel={() => void downloadModel()}
        onNavigate={navigate}
      />
    );
  } else if (shownPage === 'macros') {
    content = (
      <Suspense fallback={<Loading text="正在加载语音指令…" />}>
        <VoiceMacrosPanel config={snapshot.config} debugMode={debugMode} saving={saving} onSaveConfig={saveOrReject} onResetDefaults={() => void resetDefaults()} onNotify={notify} />
      </Suspense>
    );
  } else if (shownPage === 'diagnostics') {
    content = (
      <Suspense fallback={<Loading text="正在加载工程诊断…" />}>
        <DebugDiagnosticsPanel snap={snapshot} recordings={recordings} onRefreshSnapshot={refreshSnapshot} onReconnect={reconnect} onOpenLogs={() => setPage('logs')} onNotify={notify} />
      </Suspense>
    );
  } else if (shownPage === 'history') {
    content = (
      <Suspense fallback={null}>
        <HistoryPage snap={snapshot} recordings={recordings} onReloadRecordings={() => void reloadRecordings()} onNotify={notify} onClearToast={clearToast} view={historyView} onViewChange={setHistoryView} />
      </Suspense>
    );
  } else if (shownPage === 'logs') {
    content = (
      <Suspense fallback={null}>
        <LogsPage snap={snapshot} onSnapshot={acceptSnapshot} onNotify={notify} onClearToast={clearToast} onNavigate={navigate} view={logsView} onViewChange={setLogsView} />
      </Suspense>
    );
  } else {
    content = (
      <SettingsPage
        tab={settingsTab}
        onTab={setSettingsTab}
        snap={snapshot}
        config={view}
        drafts={drafts}
        setDrafts={setDrafts}
        debugMode={debugMode}
        saving={saving}
        finish={finish}
        onChangeFinish={changeFinish}
        actions={actions}
        downloadingModel={model.downloading}
        modelProgress={model.progress}
        otaProgress={otaProgress}
        setOtaProgress={setOtaProgress}
        firmwareStatus={firmwareStatus}
        firmwareInfos={firmwareInfos}
        setFirmwareInfos={setFirmwareInfos}
        appMeter={appMeter}
        setAppMeter={setAppMeter}
        deviceTab={deviceTab}
        setDeviceTab={setDeviceTab}
      />
    );
  }

  const canvas = debugMode && isOverview;
  // The scroll layer and the container both carry the overview marks: each has its own rules.
  const overviewClass = isOverview ? (debugMode ? ' is-overview' : ' is-overview is-user-overview') : '';
  return (
    <div className={`app-shell ${debugMode ? 'is-debug-mode' : 'is-user-mode'}`}>
      <Sidebar snap={snapshot} page={shownPage} debugMode={debugMode} theme={theme} recordings={recordings} onNavigate={navigate} onExitDebug={() => toggleDebug(false)} />
      <main className={canvas ? 'main-viewport is-canvas' : 'main-viewport'}>
        {debugMode && (
          <AmbientMouseStage
            status={status}
            usbCharging={snapshot.mouse_status?.usb_charging ?? false}
            audioLevel={mouse.effectiveAudioLevel}
            resolvedTheme={theme}
            isOverview={isOverview}
            debugMode={debugMode}
            focusPart={focusPart}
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
