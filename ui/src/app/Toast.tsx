import { X } from 'lucide-react';
import type { Tone } from './frameModel';

export interface ToastState {
  tone: Tone;
  text: string;
  id: number;
}

/**
 * One notice at a time, over the top of the page area wherever the page is scrolled: it takes no
 * room in the page, so nothing moves when it comes or goes, and it is in sight where the user is
 * looking. Outside texts are rendered as text.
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
