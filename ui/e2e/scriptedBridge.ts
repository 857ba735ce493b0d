// A scripted stand-in of the shell's bridge, injected before any page script: it records every
// invoke, answers from a table (a string under "reject:" rejects with that text) and lets the
// test push events to the page's listeners.
import type { Page } from 'playwright-core';
import { drawn } from './parts';

export type AnswerTable = Record<string, unknown>;

export interface RecordedInvoke {
  command: string;
  args: Record<string, unknown>;
}

function install({
  answers,
  windowLabel,
  capsule,
}: {
  answers: AnswerTable;
  windowLabel: string;
  capsule: string;
}) {
  const invokes: { command: string; args: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  const table: Record<string, unknown> = { ...answers };
  const held = new Map<
    string,
    { resolve: (value: unknown) => void; reject: (text: string) => void }[]
  >();
  const holding = new Set<string>();
  let picked: unknown = null;
  const control = {
    invokes,
    /** Per report of a painted frame: its phase and mode, or "nothing" without a capsule. */
    paintedReports: [] as string[],
    /** Later invokes of `command` wait until `release` answers them, oldest first. */
    hold(command: string) {
      holding.add(command);
    },
    release(command: string, value: unknown) {
      const next = held.get(command)?.shift();
      if (!next) return false;
      if (typeof value === 'string' && value.startsWith('reject:')) next.reject(value.slice(7));
      else next.resolve(JSON.parse(JSON.stringify(value ?? null)));
      return true;
    },
    heldCount(command: string) {
      return held.get(command)?.length ?? 0;
    },
    setPicked(value: unknown) {
      picked = value;
    },
    setAnswer(command: string, value: unknown) {
      table[command] = value;
    },
    push(event: string, payload: unknown) {
      for (const entry of [...listeners.values()])
        if (entry.event === event) entry.handler(payload);
    },
    listenerCount(event: string) {
      return [...listeners.values()].filter((entry) => entry.event === event).length;
    },
  };
  Object.defineProperty(window, '__bridgeControl', { value: control });
  const bridge = {
    invoke(command: string, args: Record<string, unknown>) {
      invokes.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (holding.has(command))
        return new Promise((resolve, reject) => {
          const queue = held.get(command) ?? [];
          queue.push({ resolve, reject });
          held.set(command, queue);
        });
      const value = command in table ? table[command] : null;
      if (typeof value === 'string' && value.startsWith('reject:'))
        return Promise.reject(value.slice(7));
      return Promise.resolve(JSON.parse(JSON.stringify(value ?? null)));
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(_event: string, id: number) {
      listeners.delete(id);
      return Promise.resolve();
    },
    pickFile() {
      return Promise.resolve(picked);
    },
    painted(drawn: { phase: string; mode: string }) {
      control.paintedReports.push(
        document.querySelector(capsule) !== null ? `${drawn.phase}/${drawn.mode}` : 'nothing',
      );
      return Promise.resolve(null);
    },
    windowLabel,
  };
  Object.defineProperty(window, '__KESTRIVAL__', {
    value: Object.freeze(bridge),
    configurable: false,
  });
}

export async function injectBridge(page: Page, answers: AnswerTable, windowLabel = 'main') {
  await page.addInitScript(install, { answers, windowLabel, capsule: drawn.capsule });
}

export function pushEvent(page: Page, event: string, payload: unknown) {
  return page.evaluate(
    ([name, value]) =>
      (
        window as unknown as { __bridgeControl: { push(e: string, p: unknown): void } }
      ).__bridgeControl.push(name as string, value),
    [event, payload] as const,
  );
}

export function recordedInvokes(page: Page): Promise<RecordedInvoke[]> {
  return page.evaluate(
    () =>
      (window as unknown as { __bridgeControl: { invokes: RecordedInvoke[] } }).__bridgeControl
        .invokes,
  );
}

export function paintedReports(page: Page): Promise<string[]> {
  return page.evaluate(
    () =>
      (window as unknown as { __bridgeControl: { paintedReports: string[] } }).__bridgeControl
        .paintedReports,
  );
}

export function listenerCount(page: Page, event: string): Promise<number> {
  return page.evaluate(
    (name) =>
      (
        window as unknown as { __bridgeControl: { listenerCount(e: string): number } }
      ).__bridgeControl.listenerCount(name),
    event,
  );
}

interface Control {
  hold(command: string): void;
  release(command: string, value: unknown): boolean;
  heldCount(command: string): number;
  setAnswer(command: string, value: unknown): void;
  setPicked(value: unknown): void;
}

type Call =
  | { op: 'hold' | 'heldCount'; command: string }
  | { op: 'release' | 'setAnswer'; command: string; value: unknown }
  | { op: 'setPicked'; value: unknown };

function run(page: Page, call: Call) {
  return page.evaluate((c: Call) => {
    const bridge = (window as unknown as { __bridgeControl: Control }).__bridgeControl;
    switch (c.op) {
      case 'hold':
        return bridge.hold(c.command);
      case 'heldCount':
        return bridge.heldCount(c.command);
      case 'release':
        return bridge.release(c.command, c.value);
      case 'setAnswer':
        return bridge.setAnswer(c.command, c.value);
      case 'setPicked':
        return bridge.setPicked(c.value);
    }
  }, call);
}

/** Later invokes of `command` wait for `releaseHeld`, oldest first. */
export const holdCommand = (page: Page, command: string) => run(page, { op: 'hold', command });
export const heldCount = (page: Page, command: string) =>
  run(page, { op: 'heldCount', command }) as Promise<number>;
/** Answers the oldest held invoke of `command` ("reject:" rejects); false when none waits. */
export const releaseHeld = (page: Page, command: string, value: unknown) =>
  run(page, { op: 'release', command, value }) as Promise<boolean>;
export const setAnswer = (page: Page, command: string, value: unknown) =>
  run(page, { op: 'setAnswer', command, value });
export const setPickedFile = (page: Page, value: unknown) => run(page, { op: 'setPicked', value });
