import { isShellPresent, shellBridge } from './bridge';
import { logFailure } from './logFailure';
import type {
  AppSnapshot,
  AppUpdateProgress,
  FirmwareUpdateStatus,
  HudState,
  ModelProgress,
  MouseInputEvent,
  OtaProgress,
  ThemeMode,
} from './types';

/** The window events of the shell and their payloads. */
export interface EventPayloads {
  'kestrival:snapshot': AppSnapshot;
  'kestrival:theme': ThemeMode;
  'kestrival:hud': HudState;
  'kestrival:mouse-input': MouseInputEvent;
  'kestrival:recordings-changed': null;
  'kestrival:ota-progress': OtaProgress;
  'kestrival:model-progress': ModelProgress;
  'kestrival:firmware-update': FirmwareUpdateStatus;
  'kestrival:config-error': string;
  'kestrival:app-update': AppUpdateProgress;
}

export type EventName = keyof EventPayloads;
export type Unsubscribe = () => void;

const noop: Unsubscribe = () => {};

/**
 * Follows one event. Answers, once the listener is registered, a function that removes it and
 * tells the shell to drop it. Outside the shell no event ever arrives.
 */
export async function subscribe<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<Unsubscribe> {
  if (!isShellPresent()) return noop;
  const bridge = shellBridge();
  let removed = false;
  const id = await bridge.listen(event, (payload) => {
    if (!removed) handler(payload as EventPayloads[E]);
  });
  return () => {
    if (removed) return;
    removed = true;
    // The page's handler is already off; only the shell's side may linger.
    bridge.unlisten(event, id).catch((error: unknown) => logFailure(`unlisten ${event}`, error));
  };
}
