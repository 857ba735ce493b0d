// The audio stream and its LC3 decoding: protocol, session, packets, levels and losses.
import type { AppSnapshot } from '../api/types';
import { Columns, Kv, Section } from './DiagLayout';
import { formatAge, formatBytes } from './diagnosticsFormat';

export function AudioSection({ snap }: { snap: AppSnapshot }) {
  const { audio } = snap.diagnostics;
  return (
    <Section
      kicker="AUDIOSTREAM V1 & LC3 CODEC PIPELINE"
      title="声学帧流与解码管线"
      badge={
        <span
          className={audio.parser_active ? 'pill accent' : 'pill neutral'}
        >{`parser: ${audio.parser_active ? 'ACTIVE' : 'IDLE'}`}</span>
      }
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
        {audio.last_packet_hex ? (
          <code className="hex-strip">{audio.last_packet_hex}</code>
        ) : (
          <span>尚未收到音频数据包</span>
        )}
      </div>
    </Section>
  );
}
