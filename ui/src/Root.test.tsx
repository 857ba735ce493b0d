import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadFirstView, Root } from './Root';

vi.mock('./app/App', () => ({ default: () => <p>main window</p> }));
vi.mock('./hud/HudView', () => ({ default: () => <p>hud view</p> }));

afterEach(() => {
  cleanup();
  window.location.hash = '';
});

describe('Root', () => {
  it.each([
    ['', false, 'main window'],
    ['#/hud', true, 'hud view'],
  ])(
    'opens on the view of hash "%s" in its first render, without suspending',
    async (hash, hud, text) => {
      window.location.hash = hash;
      const first = await loadFirstView(window.location.hash);
      expect(first.hud).toBe(hud);
      render(<Root first={first} />);
      expect(screen.getByText(text)).toBeTruthy();
    },
  );

  it('follows a hash change to the other view and back', async () => {
    render(<Root first={await loadFirstView('')} />);
    await act(async () => {
      window.location.hash = '#/hud';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(await screen.findByText('hud view')).toBeTruthy();
    await act(async () => {
      window.location.hash = '';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.getByText('main window')).toBeTruthy();
  });
});
