import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { HudState } from '../api/types';
import { createLiveHud, liveOr, useLiveHud, type LiveHud } from './liveHud';

const state = (over: Partial<HudState>): HudState => ({ ...demoSnapshot().hud, ...over });

function rig() {
  const page = { hidden: false };
  const store = createLiveHud(() => page.hidden);
  const heard: (HudState | null)[] = [];
  store.subscribe(() => heard.push(store.get()));
  return { page, store, heard };
}

describe('createLiveHud', () => {
  it('publishes each state to its listeners while the page is shown, and a repeat to none', () => {
    const { store, heard } = rig();
    const a = state({ seconds: 0.1 });
    const b = state({ seconds: 0.2 });
    store.set(a);
    store.set(a);
    store.set(b);
    expect(heard).toEqual([a, b]);
    expect(store.get()).toBe(b);
  });

  it.each([
    ['several states', [0.1, 0.2, 0.3], [0.3]],
    ['one state', [0.5], [0.5]],
    ['no state', [], []],
  ] as const)(
    'while hidden, %s wait and only the latest is published when shown',
    (_name, seconds, published) => {
      const { page, store, heard } = rig();
      const before = state({ seconds: 0 });
      store.set(before);
      heard.length = 0;
      page.hidden = true;
      for (const s of seconds) store.set(state({ seconds: s }));
      expect(heard).toEqual([]);
      expect(store.get()).toBe(before);
      // A visibility change that leaves the page hidden publishes nothing.
      store.shown();
      expect(heard).toEqual([]);
      page.hidden = false;
      store.shown();
      store.shown();
      expect(heard.map((h) => h?.seconds)).toEqual(published);
    },
  );

  it('a state set after the page is shown again replaces the one that waited', () => {
    const { page, store, heard } = rig();
    page.hidden = true;
    store.set(state({ seconds: 1 }));
    page.hidden = false;
    const fresh = state({ seconds: 2 });
    store.set(fresh);
    store.shown();
    expect(heard).toEqual([fresh]);
  });

  it('a listener that unsubscribes hears nothing more', () => {
    const store = createLiveHud(() => false);
    const heard: number[] = [];
    const stop = store.subscribe(() => heard.push(1));
    store.set(state({ seconds: 1 }));
    stop();
    store.set(state({ seconds: 2 }));
    expect(heard).toEqual([1]);
  });

  it('falls back to the snapshot copy until a state is published', () => {
    const store = createLiveHud(() => false);
    const copy = state({ phase: 'done' });
    expect(liveOr(store, copy)).toBe(copy);
    expect(liveOr(store, null)).toBeNull();
    const live = state({ phase: 'recording' });
    store.set(live);
    expect(liveOr(store, copy)).toBe(live);
  });
});

describe('useLiveHud', () => {
  function Phase({ store, renders }: { store: LiveHud; renders: string[] }) {
    const phase = useLiveHud(store, null, (hud) => hud?.phase ?? 'none');
    renders.push(phase);
    return <span>{phase}</span>;
  }

  it('renders again only when the selected value changes', () => {
    const store = createLiveHud(() => false);
    const renders: string[] = [];
    const view = render(<Phase store={store} renders={renders} />);
    act(() => store.set(state({ phase: 'recording', seconds: 0.1, level: 0.2 })));
    for (let k = 2; k <= 25; k += 1)
      act(() => store.set(state({ phase: 'recording', seconds: k / 10, level: k / 30 })));
    act(() => store.set(state({ phase: 'transcribing' })));
    expect(renders).toEqual(['none', 'recording', 'transcribing']);
    expect(view.container.textContent).toBe('transcribing');
  });
});
