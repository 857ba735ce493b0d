// The SW3 / SW4 / wheel self-test: capture on or off, the counters and a reset.
import { useState } from 'react';
import { Columns, Kv, Section } from './DiagLayout';
import { useSelfTest } from './useSelfTest';

export function SelfTestSection() {
  const [capturing, setCapturing] = useState(false);
  const { counters, reset } = useSelfTest(capturing);
  return (
    <Section
      kicker="HID INPUT VERIFICATION · SW3 / SW4 / WHEEL"
      title="SW3 / SW4 与光电滚轮实时自检"
      badge={
        <span className="diag-actions">
          <button
            type="button"
            className={capturing ? 'btn primary' : 'btn'}
            aria-pressed={capturing}
            onClick={() => setCapturing(!capturing)}
          >
            {capturing ? '停止捕获' : '开始捕获'}
          </button>
          <button type="button" className="btn" onClick={reset}>
            清零
          </button>
        </span>
      }
    >
      <Columns
        left={
          <>
            <Kv k="SW3 · 确认回车 (P1.04)">{`HID 0x28 (Enter) · ${counters.enterCount} 次`}</Kv>
            <Kv k="SW4 · 退格删除 (P1.02)">{`HID 0x2A (Backspace) · ${counters.backspaceCount} 次`}</Kv>
          </>
        }
        right={
          <>
            <Kv k="光电滚轮 (P1.09/P1.10)">{`↑ ${counters.wheelUp} / ↓ ${counters.wheelDown}`}</Kv>
            <Kv k="最近事件">{counters.lastEvent}</Kv>
          </>
        }
      />
    </Section>
  );
}
