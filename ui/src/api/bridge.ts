// The desktop shell injects one frozen bridge object before any page script runs.
import type { HudMode, HudPhase, ThemeMode } from './types';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface PickFileOptions {
  title?: string;
  filters?: FileFilter[];
}

/** What a frame of the HUD showed, as the shell compares it with the states it sent. */
export interface DrawnHud {
  phase: HudPhase;
  mode: HudMode;
}

export interface ShellBridge {
  /** Resolves with the command's JSON result; rejects with the shell's bare error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves with a listener id once the listener is registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /** Resolves with the chosen path, or null when the dialog was cancelled. */
  pickFile(options: PickFileOptions): Promise<string | null>;
  /** Tells the shell what a painted frame showed; a window held for that state is shown. */
  painted(drawn: DrawnHud): Promise<unknown>;
  readonly windowLabel: string;
  /** The configured theme at launch; the shell has put the page in it before its first paint. */
  readonly themeMode?: ThemeMode;
}

declare global {
  interface Window {
    __KESTRIVAL__?: ShellBridge;
  }
}

/** Read on every call: the bridge may appear or vanish, and tests swap it. */
export function isShellPresent(): boolean {
  return typeof window !== 'undefined' && window.__KESTRIVAL__ != null;
}

export function shellBridge(): ShellBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.__KESTRIVAL__;
  if (bridge == null) throw new Error('desktop shell bridge is not present');
  return bridge;
}

/**
 * The theme a page opens in until the shell's state says otherwise: the one the shell configured
 * the page with, "system" outside the shell.
 */
export function bootThemeMode(): ThemeMode {
  const mode = typeof window === 'undefined' ? undefined : window.__KESTRIVAL__?.themeMode;
  return mode === 'dark' || mode === 'light' ? mode : 'system';
}
