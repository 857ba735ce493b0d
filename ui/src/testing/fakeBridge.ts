// A scripted stand-in of the shell's bridge for unit tests: records invokes, answers per command
// (or holds an answer until the test releases it) and pushes events to the page's listeners.
import { vi, type Mock } from 'vitest';
import type { DrawnHud, ShellBridge } from '../api/bridge';
import type { ThemeMode } from '../api/types';

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  invoke: Mock<(command: string, args: Record<string, unknown>) => Promise<unknown>>;
  listen: Mock<(event: string, handler: (payload: unknown) => void) => Promise<number>>;
  unlisten: Mock<(event: string, id: number) => Promise<void>>;
  pickFile: Mock<(options: unknown) => Promise<unknown>>;
  painted: Mock<(drawn: DrawnHud) => Promise<unknown>>;
  windowLabel: string;
  /** The theme the shell opened the page in; none as outside a shell of that kind. */
  themeMode?: ThemeMode;
  /** Answers `command` with the value `answer` gives (a throw or rejection rejects). */
  answer(command: string, answer: Answer): void;
  /** Holds the next answers of `command` until the returned function is called with a value. */
  hold(command: string): (value: unknown) => void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  commands(): string[];
}

export function installFakeBridge(windowLabel = 'main'): FakeBridge {
  const answers = new Map<string, Answer>();
  const held = new Map<string, Promise<unknown>>();
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;

  const bridge: FakeBridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      const pending = held.get(command);
      if (pending) return pending;
      return (answers.get(command) ?? (() => null))(args);
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => {
      listeners.delete(id);
    }),
    pickFile: vi.fn(async () => null),
    painted: vi.fn(async (_drawn: DrawnHud) => null),
    windowLabel,
    answer(command, answer) {
      answers.set(command, answer);
    },
    hold(command) {
      let release!: (value: unknown) => void;
      held.set(command, new Promise((resolve) => (release = resolve)));
      return (value) => {
        held.delete(command);
        release(value);
      };
    },
    emit(event, payload) {
      for (const entry of [...listeners.values()])
        if (entry.event === event) entry.handler(payload);
    },
    listenerCount(event) {
      return [...listeners.values()].filter((entry) => entry.event === event).length;
    },
    commands() {
      return bridge.invoke.mock.calls.map(([command]) => command);
    },
  };
  window.__KESTRIVAL__ = bridge as unknown as ShellBridge;
  return bridge;
}

export function removeFakeBridge(): void {
  delete window.__KESTRIVAL__;
}
