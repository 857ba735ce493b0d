/** The HUD window opens "index.html#/hud"; every other page is the main window. */
export function isHudHash(hash: string): boolean {
  return hash.startsWith('#/hud');
}

/** Marks a HUD page before the first render so the window stays transparent from frame one. */
export function markHudPage(doc: Document): void {
  doc.documentElement.classList.add('hud-root');
  doc.body.classList.add('hud-body');
}

export function unmarkHudPage(doc: Document): void {
  doc.documentElement.classList.remove('hud-root');
  doc.body.classList.remove('hud-body');
}
