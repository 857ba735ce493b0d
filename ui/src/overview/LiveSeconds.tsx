// The running timer of a recording, the one part of its line that changes with each HUD event.
import type { HudState } from '../api/types';
import { useLiveHud, type LiveHud } from '../app/liveHud';

export function LiveSeconds({
  liveHud,
  fallback,
  digits,
}: {
  liveHud: LiveHud;
  fallback: HudState | null;
  digits: number;
}) {
  const seconds = useLiveHud(liveHud, fallback, (hud) => hud?.seconds ?? 0);
  return <>{seconds.toFixed(digits)}</>;
}
