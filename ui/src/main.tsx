import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadFirstView, Root } from './Root';
import { isHudHash, markHudPage } from './route';
import { applyTheme, resolveTheme } from './theme/theme';
import './theme/styles.css';

if (isHudHash(window.location.hash)) markHudPage(document);
// Both views start in the mode "system" until the shell answers: the first render is drawn in
// the system's palette, never in the default dark one.
applyTheme(resolveTheme('system'));

void loadFirstView(window.location.hash).then((first) => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root first={first} />
    </StrictMode>,
  );
});
