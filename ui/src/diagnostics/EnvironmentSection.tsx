// The process, its paths (each copied by a click) and the protocol's UUIDs.
import type { AppSnapshot, RecordingItem } from '../api/types';
import { Columns, Kv, Section } from './DiagLayout';
import { formatUptime } from './diagnosticsFormat';
import type { CopyKey, CopyMark } from './useCopyMark';

export function EnvironmentSection({
  snap,
  recordings,
  copy,
}: {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  copy: CopyMark['copy'];
}) {
  const { env, transport } = snap.diagnostics;
  const complete = recordings.filter((r) => r.complete).length;
  const pathRow = (k: string, key: CopyKey, path: string, label: string) => (
    <Kv k={k} title={`点击复制: ${path}`} onClick={() => void copy(key, path, label)}>
      {path}
    </Kv>
  );
  return (
    <Section
      kicker="RUNTIME ENVIRONMENT & PROTOCOL REGISTRY"
      title="运行环境、路径与协议常量"
      badge={
        <span className="pill neutral">{`PID ${env.pid} · UP ${formatUptime(env.uptime_secs)}`}</span>
      }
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
  );
}
