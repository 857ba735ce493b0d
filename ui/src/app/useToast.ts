// The frame's one toast: a new one replaces the old; an "ok" toast goes after 3200 ms.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Tone } from './frameModel';
import type { ToastState } from './Toast';

const OK_TOAST_MS = 3200;

export interface ToastFeed {
  toast: ToastState | null;
  notify: (tone: Tone, text: string) => void;
  clearToast: () => void;
}

export function useToast(): ToastFeed {
  const [toast, setToast] = useState<ToastState | null>(null);
  const lastId = useRef(0);
  const notify = useCallback((tone: Tone, text: string) => {
    lastId.current += 1;
    setToast({ tone, text, id: lastId.current });
  }, []);
  const clearToast = useCallback(() => setToast(null), []);

  useEffect(() => {
    if (toast?.tone !== 'ok') return undefined;
    // Only this toast goes: a newer one that replaced it meanwhile stays.
    const timer = setTimeout(
      () => setToast((current) => (current?.id === toast.id ? null : current)),
      OK_TOAST_MS,
    );
    return () => clearTimeout(timer);
  }, [toast]);

  return { toast, notify, clearToast };
}
