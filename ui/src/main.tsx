import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bootThemeMode } from './api';
import { askEarlySnapshot } from './api/earlySnapshot';
import { loadFirstView, Root } from './Root';
import { isHudHash, markHudPage } from './route';
import { applyTheme, resolveTheme } from './theme/theme';
import './theme/styles.css';

if (isHudHash(window.location.hash)) markHudPage(document);
else askEarlySnapshot();
// Both views start in the theme the shell opened the page in ("system" outside it) until its state
// arrives: the first render is drawn in that palette, never in the default dark one.
applyTheme(resolveTheme(bootThemeMode()));

void loadFirstView(window.location.hash).then((first) => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root first={first} />
    </StrictMode>,
  );
});
