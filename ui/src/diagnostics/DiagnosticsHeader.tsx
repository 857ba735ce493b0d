// The page header: polling on or off, an immediate refresh and the export of the redacted report.
import { Activity, Check, Copy, RefreshCw } from 'lucide-react';

export interface DiagnosticsHeaderProps {
  polling: boolean;
  onPolling: (on: boolean) => void;
  onRefreshSnapshot: () => Promise<void>;
  reportCopied: boolean;
  onExportReport: () => void;
}

export function DiagnosticsHeader({
  polling,
  onPolling,
  onRefreshSnapshot,
  reportCopied,
  onExportReport,
}: DiagnosticsHeaderProps) {
  return (
    <header className="page-header">
      <div>
        <span className="section-kicker">ENGINEERING DIAGNOSTICS · DEBUG MODE</span>
        <h1>工程诊断台</h1>
        <p>
          实时检视无线链路、AudioStream v1 / LC3 帧流、ASR 推理延迟、原生 IME 桥接状态与协议参数。
        </p>
      </div>
      <div className="page-actions">
        <button
          type="button"
          className={polling ? 'btn primary' : 'btn'}
          title="每秒自动刷新后端遥测状态"
          aria-pressed={polling}
          onClick={() => onPolling(!polling)}
        >
          <Activity size={14} aria-hidden />
          {polling ? '实时轮询 1s' : '已暂停轮询'}
        </button>
        <button type="button" className="btn" onClick={() => void onRefreshSnapshot()}>
          <RefreshCw size={14} aria-hidden />
          立即刷新
        </button>
        <button type="button" className="btn" onClick={onExportReport}>
          {reportCopied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          {reportCopied ? '已复制 JSON' : '导出诊断 JSON'}
        </button>
      </div>
    </header>
  );
}
