// The summary card: four tiles (link, LC3 decoding, ASR latency, failures), the last errors, and
// the reconnect, the logs and the IME registration.
import { Keyboard, RadioTower, ScrollText } from 'lucide-react';
import { useState } from 'react';
import { api } from '../api';
import type { AppSnapshot } from '../api/types';
import { errorText } from '../app/errorText';
import { Tile } from './DiagLayout';
import { formatBytes } from './diagnosticsFormat';

export interface DiagnosticsSummaryProps {
  snap: AppSnapshot;
  onRefreshSnapshot: () => Promise<void>;
  onReconnect: () => Promise<unknown>;
  onOpenLogs: () => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
}

export function DiagnosticsSummary(props: DiagnosticsSummaryProps) {
  const { snap } = props;
  const { asr } = snap.diagnostics;
  return (
    <section className="surface-card">
      <SummaryTiles snap={snap} />
      {(snap.last_error || asr.last_asr_error) && (
        <div className="diag-error-box" role="alert">
          <span aria-hidden="true">⚠</span>
          {snap.last_error && <div>{`last_error: ${snap.last_error}`}</div>}
          {asr.last_asr_error && <div>{`last_asr_error: ${asr.last_asr_error}`}</div>}
        </div>
      )}
      <SummaryActions {...props} />
    </section>
  );
}

/** The link, the decoding, the recognition's latency and the failures, one tile each. */
function SummaryTiles({ snap }: { snap: AppSnapshot }) {
  const { audio, asr, transport } = snap.diagnostics;
  return (
    <div className="diag-tiles">
      <Tile
        label="链路状态"
        value={snap.connection_status.toUpperCase()}
        sub={`${snap.active_transport} · 重连 ${transport.connect_attempts}/${transport.disconnect_count}`}
      />
      <Tile
        label="LC3 累计解码"
        value={`${audio.total_frames_decoded} 帧`}
        sub={`${formatBytes(audio.total_bytes_received)} · 最近 ${audio.last_decode_us} µs`}
      />
      <Tile
        label="ASR 最近耗时"
        value={asr.last_final_latency_ms == null ? '—' : `${asr.last_final_latency_ms} ms`}
        sub={`流式 Partial ${asr.stream_partial_count} 次${asr.last_partial_latency_ms == null ? '' : ` · ${asr.last_partial_latency_ms} ms`}`}
      />
      <Tile
        label="异常计数"
        value={String(snap.error_count)}
        warm={snap.error_count > 0}
        sub={`丢序 ${audio.sequence_errors} · 解码 ${audio.lc3_decode_errors} · 超时 ${audio.stream_timeouts}`}
      />
    </div>
  );
}

/** Reconnect the link, open the logs, register the input method again. */
function SummaryActions({
  snap,
  onRefreshSnapshot,
  onReconnect,
  onOpenLogs,
  onNotify,
}: DiagnosticsSummaryProps) {
  const [reconnecting, setReconnecting] = useState(false);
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
  return (
    <div className="diag-actions">
      <button
        type="button"
        className="btn"
        disabled={reconnecting}
        onClick={() => void reconnect()}
      >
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
  );
}
