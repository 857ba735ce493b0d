import { X } from 'lucide-react';
import type { Tone } from './frameModel';

export interface ToastState {
  tone: Tone;
  text: string;
  id: number;
}

/**
 * One notice at a time, in a band of its own above the page: the band keeps a notice's height
 * whether one is shown or not, so the page neither moves when a notice comes or goes nor lies
 * under it, and the band stays in sight however far the page is scrolled. Outside texts are
 * rendered as text.
 */
export function ToastStrip({
  toast,
  onClose,
  className,
}: {
  toast: ToastState | null;
  onClose: () => void;
  className: string;
}) {
  return (
    <div className={className}>
      {toast && (
        <div
          className={`toast-strip ${toast.tone}`}
          role={toast.tone === 'warm' ? 'alert' : 'status'}
          aria-label="提示"
        >
          <span className="toast-text">{toast.text}</span>
          <button type="button" className="icon-ghost" aria-label="关闭提示" onClick={onClose}>
            <X size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
