// Command or Control with Shift and "d", anywhere in the window but a text field, toggles debug
// mode; the key's default action is suppressed even before the first snapshot arrives.
import { useEffect } from 'react';
import { isDebugShortcut, isTypingTarget } from './frameModel';
import { useLatest } from './hooks';

export function useDebugShortcut(
  ready: boolean,
  debugMode: boolean,
  toggleDebug: (on: boolean) => void,
) {
  const latest = useLatest({ ready, debugMode, toggleDebug });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDebugShortcut(event) || isTypingTarget(document.activeElement)) return;
      event.preventDefault();
      const now = latest.current;
      if (now.ready) now.toggleDebug(!now.debugMode);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [latest]);
}
