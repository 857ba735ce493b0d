// The engineering page of debug mode: live telemetry, the redacted report, a reconnect and a self-test.
import './diagnostics.css';
import { Activity, Check, ChevronDown, ChevronRight, Copy, Keyboard, RadioTower, RefreshCw, ScrollText } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '../api';
import type { AppSnapshot, RecordingItem } from '../api/types';
import { errorText } from '../app/errorText';
import { diagnosticsReport, formatAge, formatBytes, formatUptime, redactSnapshot } from './diagnosticsFormat';
import { useDiagnosticsPolling } from './useDiagnosticsPolling';
import { useSelfTest } from './useSelfTest';

type CopyKey = 'report' | 'raw_json' | 'cfg_path' | 'rec_dir' | 'mdl_dir' | 'exe_path';

export interface DebugDiagnosticsPanelProps {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  /** Never rejects: the frame shows a failed refresh itself. */
  onRefreshSnapshot: () => Promise<void>;
  onReconnect: () => Promise<unknown>;
  onOpenLogs: () => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
}

const dash = (v: string | number | null | undefined) => (v == null || v === '' ? '—' : String(v));

function Kv({ k, children, title, onClick }: { k: string; children: ReactNode; title?: string; onClick?: () => void }) {
  return (
    <div className="kv-row">
      <span className="kv-key">{k}</span>
      <span className={onClick ? 'kv-value copyable' : 'kv-value'} title={title} onClick={onClick}>
        {children}
      </span>
    </div>
  );
}

function Section({ kicker, title, badge, children }: { kicker: string; title: string; badge: ReactNode; children: ReactNode }) {
  return (
    <section className="surface-card diag-section">
      <div className="section-head">
        <div>
          <span className="section-kicker">{kicker}</span>
          <h2>{title}</h2>
        </div>
        {badge}
      </div>
      {children}
    </section>
  );
}

const Columns = ({ left, right }: { left: ReactNode; right: ReactNode }) => (
  <div className="diag-columns">
    <div className="diag-column">{left}</div>
    <div className="diag-column">{right}</div>
  </div>
);

export default function DebugDiagnosticsPanel({ snap, recordings, onRefreshSnapshot, onReconnect, onOpenLogs, onNotify }: DebugDiagnosticsPanelProps) {
  const [polling, setPolling] = useState(true);
  const [inspector, setInspector] = useState(false);
  const [copied, setCopied] = useState<CopyKey | null>(null);
  const [reconnecting, setReconnecting] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);
  useDiagnosticsPolling(polling, onRefreshSnapshot);
  const { counters, reset } = useSelfTest(capturing);

  const copy = async (key: CopyKey, text: string, label?: string) => {
    try {
      await api.copyText(text);
      setCopied(key);
      if (label) onNotify('ok', `已复制 ${label}`);
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(null), 1500);
    } catch (error) {
      onNotify('warm', `复制失败：${errorText(error)}`);
    }
  };
  const exportReport = () => void copy('report', diagnosticsReport(snap, recordings, new Date()), '完整工程诊断报告 JSON（已脱敏 API Key）');
  const reRegisterIme = () =>
    api.enableNativeIme().then(
      (status) => {
        onNotify('ok', `IME 状态已刷新：${status.detail}`);
        void onRefreshSnapshot();
      },
      (error: unknown) => onNotify('warm', `注册/启用 IME 失败：${errorText(error)}`),
    );
  const reconnect = async () => {
    setReconnecting(true);
    try {
      await onReconnect();
    } catch {
      // The frame reports its own failures.
    } finally {
      setReconnecting(false);
    }
  };
  const json = useMemo(() => (inspector ? JSON.stringify(redactSnapshot(snap), null, 2) : ''), [inspector, snap]);

  const { env, audio, asr, transport } = snap.diagnostics;
  const complete = recordings.filter((r) => r.complete).length;
  const pathRow = (k: string, key: CopyKey, path: string, label: string) => (
    <Kv k={k} title={`点击复制: ${path}`} onClick={() => void copy(key, path, label)}>
      {path}
    </Kv>
  );
  const flags = ['supported', 'installed', 'registered', 'enabled', 'connected', 'active'] as const;

  return (
    <div className="view-stack diag-panel">
      <header className="page-header">
        <div>
          <span className="section-kicker">ENGINEERING DIAGNOSTICS · DEBUG MODE</span>
          <h1>工程诊断台</h1>
          <p>实时检视无线链路、AudioStream v1 / LC3 帧流、ASR 推理延迟、原生 IME 桥接状态与协议参数。</p>
        </div>
        <div className="page-actions">
          <button type="button" className={polling ? 'btn primary' : 'btn'} title="每秒自动刷新后端遥测状态" aria-pressed={polling} onClick={() => setPolling(!polling)}>
            <Activity size={14} aria-hidden />
            {polling ? '实时轮询 1s' : '已暂停轮询'}
          </button>
          <button type="button" className="btn" onClick={() => void onRefreshSnapshot()}>
            <RefreshCw size={14} aria-hidden />
            立即刷新
          </button>
          <button type="button" className="btn" onClick={exportReport}>
            {copied === 'report' ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            {copied === 'report' ? '已复制 JSON' : '导出诊断 JSON'}
          </button>
        </div>
      </header>

      <section className="surface-card">
        <div className="diag-tiles">
          <Tile label="链路状态" value={snap.connection_status.toUpperCase()} sub={`${snap.active_transport} · 重连 ${transport.connect_attempts}/${transport.disconnect_count}`} />
          <Tile label="LC3 累计解码" value={`${audio.total_frames_decoded} 帧`} sub={`${formatBytes(audio.total_bytes_received)} · 最近 ${audio.last_decode_us} µs`} />
          <Tile
            label="ASR 最近耗时"
            value={asr.last_final_latency_ms == null ? '—' : `${asr.last_final_latency_ms} ms`}
            sub={`流式 Partial ${asr.stream_partial_count} 次${asr.last_partial_latency_ms == null ? '' : ` · ${asr.last_partial_latency_ms} ms`}`}
          />
          <Tile label="异常计数" value={String(snap.error_count)} warm={snap.error_count > 0} sub={`丢序 ${audio.sequence_errors} · 解码 ${audio.lc3_decode_errors} · 超时 ${audio.stream_timeouts}`} />
        </div>
        {(snap.last_error || asr.last_asr_error) && (
          <div className="diag-error-box" role="alert">
            <span aria-hidden="true">⚠</span>
            {snap.last_error && <div>{`last_error: ${snap.last_error}`}</div>}
            {asr.last_asr_error && <div>{`last_asr_error: ${asr.last_asr_error}`}</div>}
          </div>
        )}
        <div className="diag-actions">
          <button type="button" className="btn" disabled={reconnecting} onClick={() => void reconnect()}>
            <RadioTower size={14} aria-hidden />
            {reconnecting ? '重连中…' : '断开并重连链路'}
          </button>
          <button type="button" className="btn" onClick={onOpenLogs}>
            <ScrollText size={14} aria-hidden />
            {`打开运行日志 (${snap.logs.length})`}
          </button>
          {snap.ime_status.supported && (
            <button type="button" className="btn" onClick={() => void reRegisterIme()}>
              <Keyboard size={14} aria-hidden />
              重新注册原生 IME
            </button>
          )}
        </div>
      </section>

      <Section
        kicker="TRANSPORT & HARDWARE LINK"
        title="无线传输与硬件遥测"
        badge={<span className={transport.transport_task_running ? 'pill ok' : 'pill neutral'}>{`task: ${transport.transport_task_running ? 'RUNNING' : 'STOPPED'}`}</span>}
      >
        <Columns
          left={
            <>
              <Kv k="活动通道">{snap.active_transport}</Kv>
              <Kv k="设备名称">{dash(snap.device?.name)}</Kv>
              <Kv k="设备地址" title={snap.device?.address}>
                {dash(snap.device?.address)}
              </Kv>
              <Kv k="BLE 锁定">{snap.config.ble_address || '(auto scan)'}</Kv>
            </>
          }
          right={
            <>
              <Kv k="电池 / 充电">{`${dash(snap.mouse_status?.battery_percent)}% · usb_charging=${snap.mouse_status?.usb_charging ?? false}`}</Kv>
              <Kv k="无线 RSSI">{snap.mouse_status ? `${snap.mouse_status.rssi_dbm} dBm` : '—'}</Kv>
              <Kv k="状态帧计数">{`${transport.status_packets_received} (${formatAge(transport.last_status_age_ms)})`}</Kv>
              <Kv k="OTA 互斥锁">{`ota_running=${transport.ota_running}`}</Kv>
            </>
          }
        />
      </Section>

      <Section
        kicker="AUDIOSTREAM V1 & LC3 CODEC PIPELINE"
        title="声学帧流与解码管线"
        badge={<span className={audio.parser_active ? 'pill accent' : 'pill neutral'}>{`parser: ${audio.parser_active ? 'ACTIVE' : 'IDLE'}`}</span>}
      >
        <Columns
          left={
            <>
              <Kv k="协议规格">{`v${audio.protocol_version} · ${audio.sample_rate_hz} Hz · ${audio.frame_duration_us / 1000} ms · ${audio.frame_bytes} B (${audio.bitrate_kbps} kbps)`}</Kv>
              <Kv k="当前会话">{`session=${audio.current_session_id ?? 'none'} · trigger=${audio.current_trigger ?? '—'}`}</Kv>
              <Kv k="当前帧数">{`${audio.current_frames} frames (${snap.recording_seconds.toFixed(2)}s) · chunk=${audio.stream_decode_frames}f`}</Kv>
              <Kv k="累计收包">{`${audio.total_packets_received} pkts · ${formatBytes(audio.total_bytes_received)}`}</Kv>
              <Kv k="最近收包">{`${audio.last_packet_bytes} B · ${formatAge(audio.last_packet_age_ms)}`}</Kv>
            </>
          }
          right={
            <>
              <Kv k="LC3 耗时">{`${audio.last_decode_us} µs / frame (budget 10000 µs)`}</Kv>
              <Kv k="声学电平">{`RMS ${audio.last_rms.toFixed(4)} · ${audio.last_db.toFixed(1)} dB · Peak ${audio.peak_db.toFixed(1)} dB`}</Kv>
              <Kv k="完成会话">{`${snap.completed_sessions} sessions`}</Kv>
              <Kv k="丢包与异常">{`plc=${audio.concealed_frames}f · seq=${audio.sequence_errors} · lc3=${audio.lc3_decode_errors} · timeout=${audio.stream_timeouts}`}</Kv>
              <Kv k="HUD 状态">{`vis=${snap.hud.visible} · ${snap.hud.mode}/${snap.hud.phase} · ${snap.hud.seconds.toFixed(2)}s`}</Kv>
            </>
          }
        />
        <div className="diag-hex">
          <span className="section-kicker">LAST PKT HEX (≤16B)</span>
          {audio.last_packet_hex ? <code className="hex-strip">{audio.last_packet_hex}</code> : <span>尚未收到音频数据包</span>}
        </div>
      </Section>

      <Section
        kicker="ASR INFERENCE · NATIVE IME · PERMISSIONS"
        title="语音识别、原生输入法与系统权限"
        badge={<span className={snap.model_status.runtime_available ? 'pill ok' : 'pill warm'}>{`runtime: ${snap.model_status.runtime_available ? 'READY' : 'MISSING'}`}</span>}
      >
        <Columns
          left={
            <>
              <Kv k="ASR 引擎">{`${snap.config.asr.provider} · threads=${snap.config.asr.threads} · unload=${snap.config.asr.idle_unload_secs}s`}</Kv>
              <Kv k="最近状态">{`${dash(asr.last_asr_status)} · ${dash(asr.last_asr_model)}`}</Kv>
              <Kv k="推理延迟">{`partial=${dash(asr.last_partial_latency_ms)} ms (#${asr.stream_partial_count}) · final=${dash(asr.last_final_latency_ms)} ms`}</Kv>
              <Kv k="最近 Partial" title={asr.last_partial_text ?? undefined}>
                {dash(asr.last_partial_text)}
              </Kv>
              <Kv k="上屏方式">{`${snap.config.injection_mode} → ${dash(asr.last_injection_method)}`}</Kv>
              <Kv k="上屏回执">{dash(asr.last_injection_note)}</Kv>
            </>
          }
          right={
            <>
              <Kv k="运行时探测">{dash(snap.model_status.runtime_hint)}</Kv>
              <Kv k="Python 路径">{snap.config.asr.worker_python || '(auto detect)'}</Kv>
              <Kv k="系统权限">{`${snap.permissions.platform} · ax=${snap.permissions.accessibility_granted} · hid=${snap.permissions.input_monitoring_granted}`}</Kv>
              <Kv k="权限详情">{dash(snap.permissions.detail)}</Kv>
              <Kv k="IME 详情">{dash(snap.ime_status.detail)}</Kv>
            </>
          }
        />
        <div className="diag-flags">
          <span className="section-kicker">IME BRIDGE FLAGS:</span>
          {flags.map((f) => (
            <span key={f} className={snap.ime_status[f] ? 'pill ok' : 'pill neutral'}>{`${f}=${snap.ime_status[f]}`}</span>
          ))}
        </div>
      </Section>

      <Section
        kicker="RUNTIME ENVIRONMENT & PROTOCOL REGISTRY"
        title="运行环境、路径与协议常量"
        badge={<span className="pill neutral">{`PID ${env.pid} · UP ${formatUptime(env.uptime_secs)}`}</span>}
      >
        <Columns
          left={
            <>
              <Kv k="客户端版本">{`v${env.app_version} · ${env.os}/${env.arch}`}</Kv>
              <Kv k="录音索引">{`total=${recordings.length} (complete=${complete}, partial=${recordings.length - complete})`}</Kv>
              {pathRow('配置文件', 'cfg_path', env.config_path, '配置文件路径')}
              {pathRow('录音目录', 'rec_dir', env.recordings_dir, '录音目录路径')}
              {pathRow('模型目录', 'mdl_dir', snap.model_status.model_dir, '模型目录路径')}
              {pathRow('可执行文件', 'exe_path', env.exe_path, '可执行文件路径')}
            </>
          }
          right={
            <>
              <Kv k="Audio Svc">{transport.audio_service_uuid}</Kv>
              <Kv k="Stream Chr">{transport.audio_stream_uuid}</Kv>
              <Kv k="Info Chr">{transport.audio_info_uuid}</Kv>
              <Kv k="SMP Svc">{transport.smp_service_uuid}</Kv>
              <Kv k="SMP Chr">{transport.smp_char_uuid}</Kv>
            </>
          }
        />
      </Section>

      <Section
        kicker="HID INPUT VERIFICATION · SW3 / SW4 / WHEEL"
        title="SW3 / SW4 与光电滚轮实时自检"
        badge={
          <span className="diag-actions">
            <button type="button" className={capturing ? 'btn primary' : 'btn'} aria-pressed={capturing} onClick={() => setCapturing(!capturing)}>
              {capturing ? '停止捕获' : '开始捕获'}
            </button>
            <button type="button" className="btn" onClick={reset}>
              清零
            </button>
          </span>
        }
      >
        <Columns
          left={
            <>
              <Kv k="SW3 · 确认回车 (P1.04)">{`HID 0x28 (Enter) · ${counters.enterCount} 次`}</Kv>
              <Kv k="SW4 · 退格删除 (P1.02)">{`HID 0x2A (Backspace) · ${counters.backspaceCount} 次`}</Kv>
            </>
          }
          right={
            <>
              <Kv k="光电滚轮 (P1.09/P1.10)">{`↑ ${counters.wheelUp} / ↓ ${counters.wheelDown}`}</Kv>
              <Kv k="最近事件">{counters.lastEvent}</Kv>
            </>
          }
        />
      </Section>

      <section className="surface-card diag-section">
        <div className="diag-inspector-head">
          <button type="button" className="btn ghost" aria-expanded={inspector} onClick={() => setInspector(!inspector)}>
            {inspector ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
            实时 AppSnapshot JSON 检视器 <span className="pill ok">已脱敏 API Key</span>
          </button>
          {inspector && (
            <button type="button" className="btn sm" onClick={() => void copy('raw_json', json, 'Snapshot JSON')}>
              {copied === 'raw_json' ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
              {copied === 'raw_json' ? '已复制' : '复制 JSON'}
            </button>
          )}
        </div>
        {inspector && <pre className="diag-json">{json}</pre>}
      </section>
    </div>
  );
}

function Tile({ label, value, sub, warm }: { label: string; value: string; sub: string; warm?: boolean }) {
  return (
    <div className="diag-tile">
      <span className="diag-tile-label">{label}</span>
      <strong className={warm ? 'diag-tile-value warm' : 'diag-tile-value'}>{value}</strong>
      <span className="diag-tile-sub">{sub}</span>
    </div>
  );
}
