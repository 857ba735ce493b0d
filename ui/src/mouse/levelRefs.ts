// The parts of the top view that breathe with the audio level. The stage's frame loop scales
// them each frame from the live level, so the level's 25 changes a second render no React.
import type { RefObject } from 'react';
import { listenScales } from './topViewModel';

export interface LevelParts {
  halo: RefObject<SVGCircleElement | null>;
  listen: RefObject<SVGGElement | null>;
  sound: RefObject<SVGGElement | null>;
}

export function applyLevel(parts: LevelParts, listening: boolean, audioLevel: number): void {
  const { listenScale, haloScale } = listenScales(listening, audioLevel);
  const halo = parts.halo.current;
  if (halo) halo.style.transform = haloScale ? `scale(${haloScale})` : '';
  for (const part of [parts.listen.current, parts.sound.current])
    if (part) part.style.transform = `scale(${listenScale})`;
}
