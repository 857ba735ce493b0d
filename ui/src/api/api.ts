// The one gateway from the views to the shell's commands. Inside the shell each method invokes its
// command with one camelCase argument object and passes the answer or the rejection through
// untouched; outside it answers from the preview mode.
import { isShellPresent, shellBridge, type DrawnHud } from './bridge';
import { createPreview, previewFailures, previewFirmwarePath } from './preview';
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

export const firmwareDialog = {
  title: '选择 Kestrival 签名固件 (.signed.bin)',
  filters: [{ name: 'Signed Firmware', extensions: ['bin'] }],
};

const preview = createPreview();

function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shellBridge().invoke(command, args) as Promise<T>;
}

/** Runs `shell` inside the desktop shell and `demo` outside it; sync throws become rejections. */
async function route<T>(shell: () => Promise<T>, demo: () => T | Promise<T>): Promise<T> {
  return isShellPresent() ? shell() : demo();
}

const done = () => undefined;

export const api = {
  touchpadGain: (address: string, gain: number | null) =>
    route(
      () => invoke<number>('touchpad_gain', { address, gain }),
      () => preview.touchpadGain(address, gain),
    ),
  getHudView: () =>
    route(
      () => invoke<[HudState, ThemeMode]>('get_hud_view'),
      () => preview.getHudView(),
    ),
  getSnapshot: () =>
    route(
      () => invoke<AppSnapshot>('get_snapshot'),
      () => preview.getSnapshot(),
    ),
  listRecordings: () =>
    route(
      () => invoke<RecordingItem[]>('list_recordings'),
      () => preview.listRecordings(),
    ),
  connectDevice: () =>
    route(
      () => invoke<null>('connect_device').then(done),
      () => preview.connectDevice(),
    ),
  disconnectDevice: () =>
    route(
      () => invoke<null>('disconnect_device').then(done),
      () => preview.disconnectDevice(),
    ),
  wechatAudioOutput: () =>
    route(
      () => invoke<string>('wechat_audio_output'),
      () => Promise.reject<string>(previewFailures.wechatOutput),
    ),
  installWechatAudioDriver: () =>
    route(
      () => invoke<string>('install_wechat_audio_driver'),
      () => Promise.reject<string>(previewFailures.wechatDriver),
    ),
  openWechatDriverPage: () =>
    route(() => invoke<unknown>('open_wechat_driver_page').then(done), done),
  updateConfig: (config: AppConfig) =>
    route(
      () => invoke<AppSnapshot>('update_config', { config }),
      () => preview.updateConfig(config),
    ),
  patchConfig: (patch: AppConfigPatch) =>
    route(
      () => invoke<AppSnapshot>('patch_config', { patch }),
      () => preview.patchConfig(patch),
    ),
  retranscribe: (name: string, autoPaste = false) =>
    route(() => invoke<null>('retranscribe_recording', { name, autoPaste }).then(done), done),
  deleteRecording: (name: string) =>
    route(
      () => invoke<null>('delete_recording', { name }).then(done),
      () => preview.deleteRecording(name),
    ),
  copyText: (text: string) =>
    route(
      () => invoke<null>('copy_text', { text }).then(done),
      () => preview.copyText(text),
    ),
  openRecordingsDir: () => route(() => invoke<null>('open_recordings_dir').then(done), done),
  openAccessibilitySettings: () =>
    route(() => invoke<null>('open_accessibility_settings').then(done), done),
  openInputMonitoringSettings: () =>
    route(() => invoke<null>('open_input_monitoring_settings').then(done), done),
  downloadLocalModel: () => route(() => invoke<null>('download_local_model').then(done), done),
  startBleOta: (firmwarePath: string) =>
    route(
      () => invoke<ImageSlotInfo[]>('start_ble_ota', { firmwarePath }),
      () => preview.startBleOta(),
    ),
  enableNativeIme: () =>
    route(
      () => invoke<ImeStatus>('enable_native_ime'),
      () => preview.enableNativeIme(),
    ),
  dismissHud: () => route(() => invoke<null>('dismiss_hud').then(done), done),
  reportDrawn: (drawn: DrawnHud) => route(() => shellBridge().painted(drawn).then(done), done),
  executeVoiceMacro: (macroId: string) =>
    route(
      () => invoke<string>('execute_voice_macro', { macroId }),
      () => preview.executeVoiceMacro(macroId),
    ),
  testVoiceMacroUtterance: (utterance: string, execute: boolean) =>
    route(
      () => invoke<MacroTestResult>('test_voice_macro_utterance', { utterance, execute }),
      () => preview.testVoiceMacroUtterance(utterance, execute),
    ),
  resetDefaultMacros: () =>
    route(
      () => invoke<AppSnapshot>('reset_default_macros'),
      () => preview.resetDefaultMacros(),
    ),
  clearLogs: () =>
    route(
      () => invoke<AppSnapshot>('clear_logs'),
      () => preview.clearLogs(),
    ),
  /** The native open-file dialog; null when cancelled (any answer that is not text). */
  pickFirmwareFile: () =>
    route<string | null>(
      () =>
        shellBridge()
          .pickFile(firmwareDialog)
          .then((path) => (typeof path === 'string' ? path : null)),
      () => previewFirmwarePath,
    ),
  readDeviceFirmwareVersions: () =>
    route(
      () => invoke<DeviceFirmwareVersions>('read_device_firmware_versions'),
      () => preview.readDeviceFirmwareVersions(),
    ),
  checkFirmwareUpdate: (product: string) =>
    route(
      () => invoke<FirmwareUpdateInfo>('check_firmware_update', { product }),
      () => preview.checkFirmwareUpdate(product),
    ),
  startCloudFirmwareUpdate: (product: string) =>
    route(
      () => invoke<FirmwareUpdateOutcome>('start_cloud_firmware_update', { product }),
      () => preview.startCloudFirmwareUpdate(product),
    ),
  checkAppUpdate: () =>
    route<AppUpdateInfo | null>(
      () => invoke<AppUpdateInfo | null>('check_app_update'),
      () => preview.checkAppUpdate(),
    ),
  installAppUpdate: () => route(() => invoke<null>('install_app_update').then(done), done),
};

export type Api = typeof api;
