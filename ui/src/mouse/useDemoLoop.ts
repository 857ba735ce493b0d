// The demo loop: while it runs it plays the demo sequence of presses and scrolls, waiting while
// the page is hidden.
import { useEffect, useState } from 'react';
import { DEMO_SEQUENCE, type ChannelId } from './mouseModel';
import type { InputPulses } from './useInputPulses';

export function useDemoLoop(
  runs: boolean,
  { pulseAt, triggerScrollPulse }: Pick<InputPulses, 'pulseAt' | 'triggerScrollPulse'>,
): ChannelId[] {
  const [demo, setDemo] = useState<ChannelId[]>([]);
  useEffect(() => {
    if (!runs) return undefined;
    let index = 0;
    let timer: ReturnType<typeof setTimeout>;
    const play = () => {
      if (document.visibilityState === 'hidden') {
        timer = setTimeout(play, 500);
        return;
      }
      const step = DEMO_SEQUENCE[index];
      index = (index + 1) % DEMO_SEQUENCE.length;
      if ('scroll' in step) {
        setDemo([]);
        triggerScrollPulse(step.scroll);
      } else {
        setDemo(step.channels);
        step.channels.forEach(pulseAt);
      }
      timer = setTimeout(play, step.ms);
    };
    play();
    return () => {
      clearTimeout(timer);
      setDemo([]);
    };
  }, [runs, pulseAt, triggerScrollPulse]);
  return demo;
}
