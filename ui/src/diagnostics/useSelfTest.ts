// The SW3 / SW4 / wheel self-test: counts the keys and turns the mouse sends while capture is on.
import { useEffect, useState } from 'react';

export interface SelfTestCounters {
  enterCount: number;
  backspaceCount: number;
  wheelUp: number;
  wheelDown: number;
  lastEvent: string;
}

export const initialCounters = (
  lastEvent = '点击右侧「开始捕获」后，按下 SW3 / SW4 或转动滚轮验证',
): SelfTestCounters => ({
  enterCount: 0,
  backspaceCount: 0,
  wheelUp: 0,
  wheelDown: 0,
  lastEvent,
});

const clock = () => new Date().toLocaleTimeString();

export function useSelfTest(capturing: boolean) {
  const [counters, setCounters] = useState(initialCounters);

  useEffect(() => {
    if (!capturing) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        setCounters((c) => ({
          ...c,
          enterCount: c.enterCount + 1,
          lastEvent: `SW3 · Enter (0x28) @ ${clock()}`,
        }));
      } else if (event.key === 'Backspace') {
        event.preventDefault();
        setCounters((c) => ({
          ...c,
          backspaceCount: c.backspaceCount + 1,
          lastEvent: `SW4 · Backspace (0x2A) @ ${clock()}`,
        }));
      }
    };
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY === 0) return;
      const up = event.deltaY < 0;
      const text = `Wheel ${up ? 'UP' : 'DOWN'} (Δy=${Math.round(event.deltaY)}) @ ${clock()}`;
      setCounters((c) =>
        up
          ? { ...c, wheelUp: c.wheelUp + 1, lastEvent: text }
          : { ...c, wheelDown: c.wheelDown + 1, lastEvent: text },
      );
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('wheel', onWheel);
    };
  }, [capturing]);

  return { counters, reset: () => setCounters(initialCounters('计数已重置')) };
}
