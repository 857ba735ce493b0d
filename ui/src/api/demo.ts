// Demo data of the preview mode: what the page shows when it runs outside the desktop shell.
import type {
  AppConfig,
  AppSnapshot,
  DebugDiagnostics,
  HudState,
  ImageSlotInfo,
  LogEntry,
  RecordingItem,
  VoiceMacro,
} from './types';

const appSupport = '~/Library/Application Support/kestrival';
/** The base URL the shell treats as a cloud service not yet configured. */
export const placeholderCloudBaseUrl = 'https://update.example.com';

export const previewWaveform: readonly number[] = [
  0.12, 0.18, 0.28, 0.44, 0.62, 0.51, 0.76, 0.88, 0.69, 0.45, 0.34, 0.58, 0.82, 0.94, 0.73, 0.61,
  0.79, 0.91, 0.64, 0.48, 0.67, 0.85, 0.55, 0.38, 0.52, 0.72, 0.47, 0.31, 0.25, 0.19, 0.15, 0.11,
];

export function demoHud(): HudState {
  return {
    visible: true,
    mode: 'voice',
    phase: 'recording',
    seconds: 2.4,
    level: 0.68,
    db: -18.4,
    waveform: [...previewWaveform],
    text: '让专注流动，语音直达所想。',
    note: '按住 SW1 说话，松开自动上屏',
  };
}

function demoMacros(): VoiceMacro[] {
  return [
    {
      id: 'builtin-copy',
      name: '复制',
      enabled: true,
      triggers: ['复制', '拷贝', 'copy'],
      steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }],
    },
    {
      id: 'builtin-open-wechat',
      name: '打开微信',
      enabled: true,
      triggers: ['打开微信', '启动微信'],
      steps: [{ type: 'open_app', app: '微信' }],
    },
    {
      id: 'builtin-open-any-app',
      name: '打开任意应用（通配模板）',
      enabled: true,
      triggers: ['打开{app}', '启动{app}'],
      steps: [{ type: 'open_app', app: '{app}' }],
    },
  ];
}

function demoLogs(): LogEntry[] {
  return [
    {
      time: '12:44:02.104',
      level: 'info',
      message: 'Kestrival 核心引擎启动，已加载本地配置与录音索引',
    },
    { time: '12:44:03.218', level: 'success', message: '蓝牙连接已建立，音频与 HID 通道就绪' },
    {
      time: '12:44:04.009',
      level: 'info',
      message: '鼠标握手成功 · 电量 86% · RSSI -46 dBm · LC3 16kHz/32kbps',
    },
    {
      time: '12:45:18.642',
      level: 'success',
      message: 'AudioStream v1 会话 #14 完成（4.20s，420 帧无丢包），离线转写耗时 142 ms',
    },
    { time: '12:45:19.015', level: 'info', message: '已将文字输入当前焦点应用，剪贴板内容已保留' },
  ];
}

export function demoSnapshot(): AppSnapshot {
  const recordingsDir = `${appSupport}/recordings`;
  const modelDir = `${appSupport}/models/sense-voice-int8`;
  return {
    connection_status: 'connected',
    active_transport: 'ble',
    device: {
      name: 'Kestrival Voice Mouse',
      address: 'BLE GATT',
      transport: 'ble',
      supports_touchpad_gain: true,
    },
    mouse_status: { battery_percent: 86, usb_charging: false, rssi_dbm: -46 },
    frames: 428,
    recording_seconds: 0,
    completed_sessions: 14,
    error_count: 0,
    last_error: null,
    hud: demoHud(),
    config: demoConfig(recordingsDir, modelDir),
    config_set_aside: null,
    model_status: {
      installed: true,
      model_dir: modelDir,
      runtime_available: true,
      runtime_hint: '已定位离线推理运行时 · SenseVoiceSmall INT8 (ONNX)',
    },
    permissions: {
      platform: 'macos',
      accessibility_granted: true,
      input_monitoring_granted: true,
      detail: '辅助功能与输入监控权限已授予，支持静默剪贴板保护、自动上屏及专属鼠标动效。',
    },
    ime_status: {
      supported: true,
      installed: true,
      registered: true,
      enabled: true,
      active: false,
      connected: true,
      detail: '原生系统输入法已就绪，按住鼠标 SW1 将自动瞬切并在光标原地流式上字',
    },
    logs: demoLogs(),
    diagnostics: demoDiagnostics(recordingsDir),
  };
}

function demoConfig(recordingsDir: string, modelDir: string): AppConfig {
  return {
    ble_address: null,
    recordings_dir: recordingsDir,
    injection_mode: 'native_ime',
    wechat_dictation: false,
    show_hud_on_record: true,
    auto_connect_on_launch: true,
    theme_mode: 'system',
    debug_mode: false,
    voice_macros_enabled: true,
    voice_macros: demoMacros(),
    macro_preset_version: 3,
    asr: {
      provider: 'local_sense_voice',
      model_dir: modelDir,
      threads: 4,
      worker_python: null,
      idle_unload_secs: 300,
      cloud_base_url: 'https://api.openai.com/v1',
      cloud_api_key: '',
      cloud_model: 'whisper-1',
    },
    cloud_base_url: placeholderCloudBaseUrl,
    update_channel: 'stable',
    install_id: 'previewinstallid0001',
    telemetry_enabled: true,
  };
}

function demoDiagnostics(recordingsDir: string): DebugDiagnostics {
  return {
    env: {
      app_version: '0.1.0',
      os: 'macos',
      arch: 'aarch64',
      pid: 48210,
      uptime_secs: 842,
      config_path: `${appSupport}/config.json`,
      recordings_dir: recordingsDir,
      exe_path: '/Applications/Kestrival.app/Contents/MacOS/kestrival-client',
    },
    audio: {
      protocol_version: 1,
      sample_rate_hz: 16000,
      frame_duration_us: 10000,
      frame_bytes: 40,
      bitrate_kbps: 32,
      stream_decode_frames: 16,
      parser_active: false,
      current_session_id: null,
      current_trigger: null,
      current_frames: 428,
      total_packets_received: 5894,
      total_frames_decoded: 5866,
      concealed_frames: 0,
      total_bytes_received: 282312,
      sequence_errors: 0,
      lc3_decode_errors: 0,
      stream_timeouts: 0,
      last_packet_age_ms: 4210,
      last_packet_bytes: 9,
      last_packet_hex: '01 03 0E 00 A4 01 00 00 00',
      last_rms: 0.1204,
      last_db: -18.4,
      peak_db: -8.2,
      last_decode_us: 94,
    },
    asr: {
      stream_partial_count: 11,
      last_partial_text: '让专注流动，语音直达所想。',
      last_partial_latency_ms: 38,
      last_final_latency_ms: 142,
      last_asr_status: 'done',
      last_asr_model: 'SenseVoiceSmall-INT8',
      last_asr_error: null,
      last_injection_method: 'NativeIME',
      last_injection_note: '已通过原生输入法上屏',
    },
    transport: {
      transport_task_running: true,
      ota_running: false,
      status_packets_received: 214,
      last_status_age_ms: 980,
      connect_attempts: 1,
      disconnect_count: 0,
      audio_service_uuid: '7a6f0001-8e21-4a31-9b55-766f6c736500',
      audio_stream_uuid: '7a6f0002-8e21-4a31-9b55-766f6c736500',
      audio_info_uuid: '7a6f0003-8e21-4a31-9b55-766f6c736500',
      smp_service_uuid: '8d53dc1d-1db7-4cd3-868b-8a527460aa84',
      smp_char_uuid: 'da2e7828-fbce-4e01-ae9e-261174997c48',
    },
  };
}

const minute = 60_000;

/** The three demo recordings, newest first, dated relative to `now` (milliseconds). */
export function demoRecordings(now: number): RecordingItem[] {
  const done = (
    name: string,
    ageMs: number,
    seconds: number,
    bytes: number,
    text: string,
    elapsed: number,
  ) => {
    const modified = now - ageMs;
    return {
      name,
      path: `~/recordings/${name}`,
      seconds,
      bytes,
      complete: true,
      modified_ms: modified,
      transcript: {
        text,
        seconds,
        elapsed_ms: elapsed,
        status: 'done',
        model: 'SenseVoiceSmall-INT8',
        updated: new Date(modified).toISOString(),
        error: null,
      },
    } satisfies RecordingItem;
  };
  const partial = 'kestrival-20261201-115022-012.partial.wav';
  return [
    done(
      'kestrival-20261201-124518-014.wav',
      2 * minute,
      4.2,
      134444,
      '把下午三点的工业设计评审改到四点半，重点确认一下哑光陶瓷白外壳、黑色齿纹拨环与居中圆形触控板的贴合度。',
      142,
    ),
    done(
      'kestrival-20261201-121804-013.wav',
      29 * minute,
      2.85,
      91244,
      'Let focus flow, without having to get up for trivial matters.',
      118,
    ),
    {
      name: partial,
      path: `~/recordings/${partial}`,
      seconds: 1.1,
      bytes: 35244,
      complete: false,
      modified_ms: now - (56 * minute + 40_000),
      transcript: {
        text: '',
        seconds: 1.1,
        elapsed_ms: 0,
        status: 'failed',
        model: '',
        updated: '11:50:22',
        error: '无线链路短暂切换导致尾帧缺失，已安全保留原始音频片段',
      },
    },
  ];
}

export function demoSlots(): ImageSlotInfo[] {
  return [
    { slot: 0, version: '1.4.0', active: true, confirmed: true, pending: false, bootable: true },
    { slot: 1, version: '1.3.2', active: false, confirmed: true, pending: false, bootable: true },
  ];
}
