import { type KeyboardEvent, useLayoutEffect, useRef } from 'react';
import { TriangleAlert } from 'lucide-react';
import { api, logFailure } from '../api';
import type { HudState, ResolvedTheme } from '../api/types';
import { CheckIcon, MicIcon, WaveMeter, ZapIcon, useResolvedTheme } from '../theme';
import { waveBars } from '../theme/waveBars';
import {
  capsuleClass,
  doneWord,
  emblem,
  errorWord,
  isDismissKey,
  isPermissionCase,
  stageLabel,
  stageTooltip,
  timerText,
} from './hudModel';
import { useDrawnReport } from './useDrawnReport';
import { type LiveHud, useHudFeed } from './useHudFeed';

const icons = { check: CheckIcon, alert: TriangleAlert, zap: ZapIcon, mic: MicIcon } as const;

function Emblem({ hud, theme }: { hud: HudState; theme: ResolvedTheme }) {
  const look = emblem(hud.phase, hud.mode, theme);
  const Icon = icons[look.icon];
  return (
    <span className={`hud-emblem phase-${hud.phase}`} aria-hidden="true">
      {/* The box breathes, not the icon: WebKit can run an HTML box's opacity animation in its
          compositor, and the same animation on the icon's SVG cost the HUD's page more. */}
      <span className={look.motion ? `hud-emblem-icon ${look.motion}` : 'hud-emblem-icon'}>
        <Icon size={13} strokeWidth={look.strokeWidth} color={look.colour} />
      </span>
    </span>
  );
}

// The levels and the timer change with every state while recording: they are written in place,
// as the states come, so that a state costs the page no render of the capsule.
function LiveMeter({ hud, live }: { hud: HudState; live: LiveHud }) {
  const meter = useRef<HTMLSpanElement>(null);
  useLayoutEffect(
    () =>
      live.subscribe((next) => {
        const bars = meter.current?.querySelectorAll<HTMLElement>('.wave-bar-unit') ?? [];
        waveBars(next.waveform.slice(-8), true, true).forEach((bar, i) => {
          const unit = bars[i];
          if (!unit) return;
          unit.style.height = bar.height;
          unit.style.setProperty('--level', String(Number.parseFloat(bar.height) / 100));
        });
      }),
    [live],
  );
  return (
    <span ref={meter} className="hud-live-meter">
      <WaveMeter values={(live.current() ?? hud).waveform.slice(-8)} active compact />
    </span>
  );
}

function LiveTimer({ hud, live }: { hud: HudState; live: LiveHud }) {
  const timer = useRef<HTMLSpanElement>(null);
  useLayoutEffect(
    () =>
      live.subscribe((next) => {
        const text = timerText(next.seconds);
        if (timer.current && timer.current.textContent !== text) timer.current.textContent = text;
      }),
    [live],
  );
  // The stage announces phases; ten timer ticks a second would drown them.
  return (
    <span ref={timer} className="hud-timer" aria-hidden="true">
      {timerText((live.current() ?? hud).seconds)}
    </span>
  );
}

function Centre({ hud, live }: { hud: HudState; live: LiveHud }) {
  switch (hud.phase) {
    case 'recording':
      return <LiveMeter hud={hud} live={live} />;
    case 'transcribing':
      return (
        <span className="hud-shimmer-rail">
          <span className="hud-shimmer-bar" />
        </span>
      );
    case 'done':
      return <span className="hud-mini-state">{doneWord(hud)}</span>;
    case 'error':
      return <span className="hud-mini-state err">{errorWord(hud.note)}</span>;
    default:
      return null;
  }
}

/** The capsule of the HUD window; a click or Escape, Enter or Space puts it away. */
export default function HudView() {
  const { hud, themeMode, live, framePainted } = useHudFeed();
  const theme = useResolvedTheme(themeMode);
  useDrawnReport(hud, framePainted);

  if (hud === null) return null;

  const dismiss = () => {
    // Invoked in this order: the settings open before the HUD goes away.
    // The capsule has no place for a failure: it stays until the next state.
    if (isPermissionCase(hud))
      api
        .openAccessibilitySettings()
        .catch((error: unknown) => logFailure('open_accessibility_settings', error));
    api.dismissHud().catch((error: unknown) => logFailure('dismiss_hud', error));
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isDismissKey(event.key)) return;
    event.preventDefault();
    dismiss();
  };

  return (
    <div
      className="hud-stage"
      role="button"
      tabIndex={0}
      aria-live="polite"
      aria-label={stageLabel(hud)}
      title={stageTooltip(hud)}
      onClick={dismiss}
      onKeyDown={onKeyDown}
    >
      <div className={capsuleClass(hud.phase, hud.mode)}>
        <span className="hud-lightguide-slit" aria-hidden="true" />
        <Emblem hud={hud} theme={theme} />
        <div className="hud-center-meter">
          <Centre hud={hud} live={live} />
        </div>
        <LiveTimer hud={hud} live={live} />
      </div>
    </div>
  );
}
