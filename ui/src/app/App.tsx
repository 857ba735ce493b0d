import { RefreshCw } from 'lucide-react';
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, subscribe, type Unsubscribe } from '../api';
import type {
  AppConfigPatch,
  AppSnapshot,
  FirmwareUpdateInfo,
  FirmwareUpdateStatus,
  HudState,
  ModelProgress,
  OtaProgress,
  RecordingItem,
} from '../api/types';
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
import { createSaveQueue, errorText, type SaveFn } from './saveQueue';
import { Sidebar } from './Sidebar';
import { ToastStrip, type ToastState } from './Toast';
import './main.css';

const OK_TOAST_MS = 3200;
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
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  const [liveHud, setLiveHud] = useState<HudState | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  const [page, setPage] = useState<Page>('overview');
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('voice');
  const [toast, setToast] = useState<ToastState | null>(null);
  const [saving, setSaving] = useState(false);
  const [drafts, setDrafts] = useState<Drafts>(emptyDrafts);
  const [finish, setFinishState] = useState<Finish>(() => readFinish(storage));
  const [modelProgress, setModelProgress] = useState<ModelProgress | null>(null);
  const [otaProgress, setOtaProgress] = useState<OtaProgress | null>(null);
  const [firmwareStatus, setFirmwareStatus] = useState<FirmwareUpdateStatus | null>(null);
  const [firmwareInfos, setFirmwareInfos] = useState<Record<string, FirmwareUpdateInfo>>({});
  const [appMeter, setAppMeter] = useState<AppUpdateMeter>({ bytes: 0, percent: null });
  const [recordings, setRecordings] = useState<RecordingItem[]>([]);
  const [downloadingModel, setDownloadingModel] = useState(false);
  const [focusPart, setFocusPart] = useState<FocusPart>(null);
  const [deviceTab, setDeviceTab] = useState<DeviceTabState>(initialDeviceTab);
  const mounted = useRef(true);
  const snapshotEventSeen = useRef(false);
  const toastId = useRef(0);

  const debugMode = snapshot?.config.debug_mode ?? false;
  const theme = useResolvedTheme(snapshot?.config.theme_mode ?? 'system');
  const shownPage = effectivePage(page, debugMode);
  const isOverview = shownPage === 'overview';

  const notify = useCallback((tone: Tone, text: string) => {
    if (!mounted.current) return;
    toastId.current += 1;
    setToast({ tone, text, id: toastId.current });
  }, []);
  const clearToast = useCallback(() => setToast(null), []);

  useEffect(() => {
    if (toast?.tone !== 'ok') return undefined;
    const timer = setTimeout(() => setToast((current) => (current?.id === toast.id ? null : current)), OK_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const acceptSnapshot = useCallback((next: AppSnapshot) => {
    if (mounted.current) setSnapshot(next);
  }, []);

  const save = useMemo(
    () =>
      createSaveQueue({
        send: (patch: AppConfigPatch) => api.patchConfig(patch),
        onSnapshot: acceptSnapshot,
        onSavingChange: (flag) => mounted.current && setSaving(flag),
        onToast: notify,
      }),
    [acceptSnapshot, notify],
  );

  const refreshSnapshot = useCallback(async () => {
    try {
      acceptSnapshot(await api.getSnapshot());
    } catch (error) {
      if (mounted.current) setBootError(errorText(error));
    }
  }, [acceptSnapshot]);

  const boot = useCallback(() => {
    api.getSnapshot().then(
      (next) => {
        if (!mounted.current) return;
        setBootError(null);
        if (snapshotEventSeen.current) return;
        setSnapshot(next);
        setLiveHud(next.hud);
      },
      (error) => mounted.current && setBootError(`无法连接客户端后台服务：${errorText(error)}`),
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    const stops: Unsubscribe[] = [];
    let gone = false;
    const follow = <E extends Parameters<typeof subscribe>[0]>(event: E, handler: Parameters<typeof subscribe<E>>[1]) => {
      void subscribe(event, (payload) => !gone && handler(payload)).then((stop) => (gone ? stop() : stops.push(stop)));
    };
    follow('kestrival:snapshot', (next) => {
      snapshotEventSeen.current = true;
      setSnapshot(next);
      setLiveHud(next.hud);
      setBootError(null);
    });
    follow('kestrival:hud', setLiveHud);
    follow('kestrival:ota-progress', setOtaProgress);
    follow('kestrival:model-progress', (p) => setModelProgress({ percent: p.percent, detail: p.detail }));
    follow('kestrival:firmware-update', (status) => {
      setFirmwareStatus(status);
      if (status.info) setFirmwareInfos((infos) => ({ ...infos, [status.info!.product]: status.info! }));
    });
    follow('kestrival:app-update', (event) => setAppMeter((meter) => advanceAppUpdate(meter, event)));
    follow('kestrival:config-error', (text) => notify('warm', `保存托盘设置失败：${text}`));
    boot();
    const onFocus = () => void refreshSnapshot();
    window.addEventListener('focus', onFocus);
    return () => {
      gone = true;
      mounted.current = false;
      window.removeEventListener('focus', onFocus);
      stops.forEach((stop) => stop());
    };
  }, [boot, notify, refreshSnapshot]);

  // Recordings: debug mode only, newest load wins.
  const recordingsSeq = useRef(0);
  useEffect(() => {
    if (!debugMode) {
      recordingsSeq.current += 1;
      setRecordings([]);
      return undefined;
    }
    let gone = false;
    let stop: Unsubscribe | null = null;
    const load = () => {
      const seq = ++recordingsSeq.current;
      api.listRecordings().then(
        (list) => !gone && seq === recordingsSeq.current && Array.isArray(list) && setRecordings(list),
        () => {},
      );
    };
    load();
    void subscribe('kestrival:recordings-changed', load).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      recordingsSeq.current += 1;
      stop?.();
    };
  }, [debugMode]);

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
  const downloadModel = async () => {
    setToast(null);
    setDownloadingModel(true);
    try {
      await api.downloadLocalModel();
      notify('ok', debugRef.current ? 'SenseVoiceSmall INT8 推理进程已加载模型' : '本地离线识别已就绪');
    } catch (error) {
      notify('warm', `准备离线语音失败：${errorText(error)}`);
    } finally {
      if (mounted.current) setDownloadingModel(false);
    }
  };
  const reloadRecordings = () => {
    const seq = ++recordingsSeq.current;
    return api.listRecordings().then((list) => {
      if (mounted.current && seq === recordingsSeq.current && debugRef.current && Array.isArray(list)) setRecordings(list);
    });
  };
  const resetDefaults = async () => {
    setToast(null);
    try {
      acceptSnapshot(await api.resetDefaultMacros());
      notify('ok', '已恢复默认语音指令');
    } catch (error) {
      notify('warm', `恢复默认失败：${errorText(error)}`);
    }
  };
  // The panels' form of a save: it settles when the save ended and rejects when it failed.
  const saveOrReject = (patch: Parameters<SaveFn>[0], successText?: string) => {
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
          <button type="button" className="btn" onClick={() => { setBootError(null); boot(); }}>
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
        downloadingModel={downloadingModel}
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
        <HistoryPage snap={snapshot} recordings={recordings} onReloadRecordings={() => void reloadRecordings().catch(() => {})} onNotify={notify} onClearToast={clearToast} />
      </Suspense>
    );
  } else if (shownPage === 'logs') {
    content = (
      <Suspense fallback={null}>
        <LogsPage snap={snapshot} onSnapshot={acceptSnapshot} onNotify={notify} onClearToast={clearToast} onNavigate={navigate} />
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
        downloadingModel={downloadingModel}
        modelProgress={modelProgress}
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
        <div className={isOverview ? 'main-scroll-layer is-overview' : 'main-scroll-layer'}>
          <div className={isOverview ? `main-container is-overview${debugMode ? '' : ' is-user-overview'}` : 'main-container'}>
            <ToastStrip toast={toast} onClose={clearToast} />
            {content}
          </div>
        </div>
      </main>
    </div>
  );
}
