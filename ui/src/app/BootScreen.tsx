import { RefreshCw } from 'lucide-react';
import { BrandMark, Wordmark } from './Brand';

/** What the window shows until the first snapshot: the brand, and the load's failure with a retry. */
export function BootScreen({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  return (
    <div className="boot-screen">
      <BrandMark size={44} />
      <Wordmark height={16} />
      <p className={error ? 'boot-error' : 'boot-text'}>{error ?? '正在启动…'}</p>
      {error && (
        <button type="button" className="btn" onClick={onRetry}>
          <RefreshCw size={14} /> 重试
        </button>
      )}
    </div>
  );
}
