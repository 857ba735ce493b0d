// The preview mode: outside the desktop shell every command answers from the demo data, whose
// state lives as long as the page. Snapshots, HUD states and recording lists are answered as deep
// copies so that a caller cannot change the preview state through what it got.
import { demoRecordings, demoSlots, demoSnapshot, placeholderCloudBaseUrl } from './demo';
import { logFailure } from './logFailure';
import type {
  AppConfig,
  AppConfigPatch,
  AppSnapshot,
  AppUpdateInfo,
  DeviceFirmwareVersions,
  FirmwareUpdateInfo,
  FirmwareUpdateOutcome,
  HudState,
  ImageSlotInfo,
  ImeStatus,
  MacroTestResult,
  RecordingItem,
  ThemeMode,
} from './types';

export const previewFailures = {
  notConnected: '请先连接鼠标',
  wechatOutput: '请在桌面客户端检测虚拟音频设备',
  wechatDriver: '请在桌面客户端安装驱动',
} as const;

export const previewFirmwarePath = 'build-ota/firmware/zephyr/zephyr.signed.bin';

const copy = <T>(value: T): T => structuredClone(value);

function onHudPage(): boolean {
  return typeof window !== 'undefined' && window.location.hash.startsWith('#/hud');
}

export type Preview = ReturnType<typeof createPreview>;

/** The commands whose preview answers depend on no preview state. */
const cannedAnswers = {
  async copyText(text: string): Promise<void> {
    try {
      await navigator.clipboard?.writeText(text);
    } catch (error) {
      // The preview has no claim on the clipboard; a refusal changes nothing.
      logFailure('preview clipboard', error);
    }
  },
  startBleOta(): ImageSlotInfo[] {
    return demoSlots();
  },
  executeVoiceMacro(macroId: string): string {
    return `预览模式：已模拟执行宏 (${macroId})`;
  },
  testVoiceMacroUtterance(utterance: string, execute: boolean): MacroTestResult {
    return {
      matched: true,
      executed: execute,
      macro_id: 'builtin-open-wechat',
      macro_name: '预览匹配',
      matched_trigger: utterance,
      resolved_steps: [],
      message: `预览模式：模拟匹配「${utterance}」`,
    };
  },
  readDeviceFirmwareVersions(): DeviceFirmwareVersions {
    return { mouse_version: '0.1.0+1' };
  },
  checkFirmwareUpdate(product: string): FirmwareUpdateInfo {
    return {
      product,
      current_version: '0.1.0+1',
      update_available: true,
      version: '0.2.0+1',
      force: false,
      min_from_version: null,
      blocked: false,
      revoked_current: false,
      notes: '预览模式：模拟发现新版本',
      message: '',
      artifact: {
        filename: 'kestrival-0.2.0-signed.bin',
        size: 1048576,
        sha256: '0'.repeat(64),
        url: `${placeholderCloudBaseUrl}/dl/preview`,
      },
    };
  },
  startCloudFirmwareUpdate(product: string): FirmwareUpdateOutcome {
    return {
      product,
      result: 'success',
      detail: '预览模式：模拟更新完成',
      from_version: '0.1.0+1',
      to_version: '0.2.0+1',
      slots: [],
    };
  },
  checkAppUpdate(): AppUpdateInfo {
    return { version: '0.2.0', notes: '预览模式：模拟发现新版本', date: null };
  },
};

/** One page's preview state; `now` dates the demo recordings. */
export function createPreview(now: number = Date.now()) {
  const snapshot: AppSnapshot = demoSnapshot();
  let recordings: RecordingItem[] = demoRecordings(now);
  let touchpadGain = 2;

  const snapshotCopy = () => copy(snapshot);

  return {
    ...cannedAnswers,
    touchpadGain(address: string, gain: number | null): number {
      const linked = snapshot.active_transport === 'ble' && snapshot.device?.address === address;
      if (!linked) throw previewFailures.notConnected;
      if (gain != null) touchpadGain = gain;
      return touchpadGain;
    },
    getHudView(): [HudState, ThemeMode] {
      return [copy(snapshot.hud), snapshot.config.theme_mode];
    },
    getSnapshot(): AppSnapshot {
      const answer = snapshotCopy();
      // The main window must not show an overlay in progress.
      if (!onHudPage() && answer.connection_status !== 'recording') {
        answer.hud = { ...answer.hud, phase: 'idle', visible: false, level: 0, seconds: 0 };
      }
      return answer;
    },
    listRecordings(): RecordingItem[] {
      return copy(recordings);
    },
    connectDevice(): void {
      snapshot.connection_status = 'connected';
      snapshot.active_transport = 'ble';
    },
    disconnectDevice(): void {
      snapshot.connection_status = 'disconnected';
      snapshot.active_transport = 'none';
    },
    updateConfig(config: AppConfig): AppSnapshot {
      snapshot.config = copy(config);
      return snapshotCopy();
    },
    patchConfig(patch: AppConfigPatch): AppSnapshot {
      const { asr, ...rest } = copy(patch);
      const next = { ...snapshot.config, ...rest } as AppConfig;
      if (asr !== undefined) next.asr = { ...snapshot.config.asr, ...asr };
      snapshot.config = next;
      return snapshotCopy();
    },
    deleteRecording(name: string): void {
      recordings = recordings.filter((item) => item.name !== name);
    },
    enableNativeIme(): ImeStatus {
      return copy(snapshot.ime_status);
    },
    resetDefaultMacros(): AppSnapshot {
      return snapshotCopy();
    },
    clearLogs(): AppSnapshot {
      snapshot.logs = [{ time: '00:00:00.000', level: 'info', message: '运行日志已清空' }];
      return snapshotCopy();
    },
  };
}
