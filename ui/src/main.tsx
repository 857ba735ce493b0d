import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadFirstView, Root } from './Root';
import { isHudHash, markHudPage } from './route';
import './theme/styles.css';

if (isHudHash(window.location.hash)) markHudPage(document);

void loadFirstView(window.location.hash).then((first) => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root first={first} />
    </StrictMode>,
  );
});
