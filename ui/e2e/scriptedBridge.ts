// A scripted stand-in of the shell's bridge, injected before any page script: it records every
// invoke, answers from a table (a string under "reject:" rejects with that text) and lets the
// test push events to the page's listeners.
import type { BrowserContext, Page } from 'playwright-core';

export type AnswerTable = Record<string, unknown>;

export interface RecordedInvoke {
  command: string;
  args: Record<string, unknown>;
}

function install({ answers, windowLabel }: { answers: AnswerTable; windowLabel: string }) {
  const invokes: { command: string; args: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  const table: Record<string, unknown> = { ...answers };
  const control = {
    invokes,
    setAnswer(command: string, value: unknown) {
      table[command] = value;
    },
    push(event: string, payload: unknown) {
      for (const entry of [...listeners.values()]) if (entry.event === event) entry.handler(payload);
    },
    listenerCount(event: string) {
      return [...listeners.values()].filter((entry) => entry.event === event).length;
    },
  };
  Object.defineProperty(window, '__bridgeControl', { value: control });
  const bridge = {
    invoke(command: string, args: Record<string, unknown>) {
      invokes.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const value = command in table ? table[command] : null;
      if (typeof value === 'string' && value.startsWith('reject:')) return Promise.reject(value.slice(7));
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
      return Promise.resolve(null);
    },
    windowLabel,
  };
  Object.defineProperty(window, '__KESTRIVAL__', { value: Object.freeze(bridge), configurable: false });
}

export async function injectBridge(context: BrowserContext, answers: AnswerTable, windowLabel = 'main') {
  await context.addInitScript(install, { answers, windowLabel });
}

export function pushEvent(page: Page, event: string, payload: unknown) {
  return page.evaluate(
    ([name, value]) => (window as unknown as { __bridgeControl: { push(e: string, p: unknown): void } }).__bridgeControl.push(name as string, value),
    [event, payload] as const,
  );
}

export function recordedInvokes(page: Page): Promise<RecordedInvoke[]> {
  return page.evaluate(() => (window as unknown as { __bridgeControl: { invokes: RecordedInvoke[] } }).__bridgeControl.invokes);
}

export function listenerCount(page: Page, event: string): Promise<number> {
  return page.evaluate(
    (name) => (window as unknown as { __bridgeControl: { listenerCount(e: string): number } }).__bridgeControl.listenerCount(name),
    event,
  );
}
