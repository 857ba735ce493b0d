import { type ComponentType, lazy, Suspense, useEffect, useState } from 'react';
import { isHudHash } from './route';

const loadApp = () => import('./app/App');
const loadHud = () => import('./hud/HudView');
const App = lazy(loadApp);
const HudView = lazy(loadHud);

/** The view a page opens on, loaded before the first render. */
export interface FirstView {
  hud: boolean;
  View: ComponentType;
}

/**
 * Loads the view of `hash` before anything is rendered. A lazy view that suspends in the first
 * render is revealed only after React's fallback throttle (about 300 ms), which would hold back
 * the window's first paint and its first bridge call.
 */
export async function loadFirstView(hash: string): Promise<FirstView> {
  const hud = isHudHash(hash);
  const View = hud ? (await loadHud()).default : (await loadApp()).default;
  return { hud, View };
}

/** Shows the HUD view on "#/hud" pages and the main window otherwise, following hash changes. */
export function Root({ first }: { first: FirstView }) {
  const [hud, setHud] = useState(() => isHudHash(window.location.hash));

  useEffect(() => {
    const follow = () => setHud(isHudHash(window.location.hash));
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  const View = hud === first.hud ? first.View : hud ? HudView : App;
  return (
    <Suspense fallback={null}>
      <View />
    </Suspense>
  );
}
