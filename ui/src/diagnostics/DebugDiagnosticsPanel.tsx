// The engineering page of debug mode: live telemetry, the redacted report, a reconnect and a self-test.
import './diagnostics.css';
import { useState } from 'react';
import type { AppSnapshot, RecordingItem } from '../api/types';
import { AsrSection } from './AsrSection';
import { AudioSection } from './AudioSection';
import { DiagnosticsHeader } from './DiagnosticsHeader';
import { diagnosticsReport } from './diagnosticsFormat';
import { DiagnosticsSummary } from './DiagnosticsSummary';
import { EnvironmentSection } from './EnvironmentSection';
import { SelfTestSection } from './SelfTestSection';
import { SnapshotInspector } from './SnapshotInspector';
import { TransportSection } from './TransportSection';
import { useCopyMark } from './useCopyMark';
import { useDiagnosticsPolling } from './useDiagnosticsPolling';

export interface DebugDiagnosticsPanelProps {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  /** Never rejects: the frame shows a failed refresh itself. */
  onRefreshSnapshot: () => Promise<void>;
  onReconnect: () => Promise<unknown>;
  onOpenLogs: () => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
}

export default function DebugDiagnosticsPanel({
  snap,
  recordings,
  onRefreshSnapshot,
  onReconnect,
  onOpenLogs,
  onNotify,
}: DebugDiagnosticsPanelProps) {
  const [polling, setPolling] = useState(true);
  useDiagnosticsPolling(polling, onRefreshSnapshot);
  const copyMark = useCopyMark(onNotify);
  const exportReport = () =>
    void copyMark.copy(
      'report',
      diagnosticsReport(snap, recordings, new Date()),
      '完整工程诊断报告 JSON（已脱敏 API Key）',
    );

  return (
    <div className="view-stack diag-panel">
      <DiagnosticsHeader
        polling={polling}
        onPolling={setPolling}
        onRefreshSnapshot={onRefreshSnapshot}
        reportCopied={copyMark.copied === 'report'}
        onExportReport={exportReport}
      />
      <DiagnosticsSummary
        snap={snap}
        onRefreshSnapshot={onRefreshSnapshot}
        onReconnect={onReconnect}
        onOpenLogs={onOpenLogs}
        onNotify={onNotify}
      />
      <TransportSection snap={snap} />
      <AudioSection snap={snap} />
      <AsrSection snap={snap} />
      <EnvironmentSection snap={snap} recordings={recordings} copy={copyMark.copy} />
      <SelfTestSection />
      <SnapshotInspector snap={snap} copyMark={copyMark} />
    </div>
  );
}
