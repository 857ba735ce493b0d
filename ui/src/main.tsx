import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from './Root';
import { isHudHash, markHudPage } from './route';
import './theme/styles.css';

if (isHudHash(window.location.hash)) markHudPage(document);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
