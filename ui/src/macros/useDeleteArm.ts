// The two-click delete: a first click arms a macro's delete for a moment (arming another
// disarms the first), a second click while armed confirms it.
import { useEffect, useRef, useState } from 'react';

const ARM_MS = 3000;

export function useDeleteArm() {
  const [armed, setArmed] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  /** True when this click confirms the delete of `id`. */
  const click = (id: string): boolean => {
    clearTimeout(timer.current);
    if (armed !== id) {
      setArmed(id);
      timer.current = setTimeout(() => setArmed(null), ARM_MS);
      return false;
    }
    setArmed(null);
    return true;
  };
  return { armed, click };
}
