import { X } from 'lucide-react';
import type { Tone } from './frameModel';

export interface ToastState {
  tone: Tone;
  text: string;
  id: number;
}

/**
 * One notice at a time above the page; outside texts are rendered as text. With `reserve` and no
 * notice, an empty strip of the same height holds the notice's room.
 */
export function ToastStrip({
  toast,
  onClose,
  reserve = false,
}: {
  toast: ToastState | null;
  onClose: () => void;
  reserve?: boolean;
}) {
  if (!toast)
    return reserve ? (
      <div className="toast-strip toast-room" aria-hidden="true">
        <span className="icon-ghost" />
      </div>
    ) : null;
  return (
    <div className={`toast-strip ${toast.tone}`} role={toast.tone === 'warm' ? 'alert' : 'status'}>
      <span className="toast-text">{toast.text}</span>
      <button type="button" className="icon-ghost" aria-label="关闭提示" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}
