// The snapshot inspector: the redacted snapshot as JSON, built only while it is open.
import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { useId, useMemo, useState } from 'react';
import type { AppSnapshot } from '../api/types';
import { redactSnapshot } from './diagnosticsFormat';
import type { CopyMark } from './useCopyMark';

export function SnapshotInspector({ snap, copyMark }: { snap: AppSnapshot; copyMark: CopyMark }) {
  const [inspector, setInspector] = useState(false);
  const toggleId = useId();
  const jsonId = useId();
  const { copied, copy } = copyMark;
  const json = useMemo(
    () => (inspector ? JSON.stringify(redactSnapshot(snap), null, 2) : ''),
    [inspector, snap],
  );
  return (
    <section className="surface-card diag-section">
      <div className="diag-inspector-head">
        <button
          type="button"
          className="btn ghost"
          id={toggleId}
          aria-expanded={inspector}
          aria-controls={inspector ? jsonId : undefined}
          onClick={() => setInspector(!inspector)}
        >
          {inspector ? (
            <ChevronDown size={14} aria-hidden />
          ) : (
            <ChevronRight size={14} aria-hidden />
          )}
          实时 AppSnapshot JSON 检视器 <span className="pill ok">已脱敏 API Key</span>
        </button>
        {inspector && (
          <button
            type="button"
            className="btn sm"
            onClick={() => void copy('raw_json', json, 'Snapshot JSON')}
          >
            {copied === 'raw_json' ? (
              <Check size={13} aria-hidden />
            ) : (
              <Copy size={13} aria-hidden />
            )}
            {copied === 'raw_json' ? '已复制' : '复制 JSON'}
          </button>
        )}
      </div>
      {inspector && (
        <pre className="diag-json" id={jsonId} role="region" aria-labelledby={toggleId}>
          {json}
        </pre>
      )}
    </section>
  );
}
