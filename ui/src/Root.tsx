import { lazy, Suspense, useEffect, useState } from 'react';
import { isHudHash } from './route';

const App = lazy(() => import('./app/App'));
const HudView = lazy(() => import('./hud/HudView'));

/** Shows the HUD view on "#/hud" pages and the main window otherwise, following hash changes. */
export function Root() {
  const [hud, setHud] = useState(() => isHudHash(window.location.hash));

  useEffect(() => {
    const follow = () => setHud(isHudHash(window.location.hash));
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  return <Suspense fallback={null}>{hud ? <HudView /> : <App />}</Suspense>;
}
