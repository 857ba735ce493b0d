// Recognition, text delivery, the native input method's flags and the system permissions.
import type { AppSnapshot } from '../api/types';
import { Columns, dash, Kv, Section } from './DiagLayout';

export function AsrSection({ snap }: { snap: AppSnapshot }) {
  const { asr } = snap.diagnostics;
  const flags = ['supported', 'installed', 'registered', 'enabled', 'connected', 'active'] as const;
  return (
    <Section
      kicker="ASR INFERENCE · NATIVE IME · PERMISSIONS"
      title="语音识别、原生输入法与系统权限"
      badge={
        <span
          className={snap.model_status.runtime_available ? 'pill ok' : 'pill warm'}
        >{`runtime: ${snap.model_status.runtime_available ? 'READY' : 'MISSING'}`}</span>
      }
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
          <span
            key={f}
            className={snap.ime_status[f] ? 'pill ok' : 'pill neutral'}
          >{`${f}=${snap.ime_status[f]}`}</span>
        ))}
      </div>
    </Section>
  );
}
