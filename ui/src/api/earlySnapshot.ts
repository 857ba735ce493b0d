// The main window's first snapshot, asked for as the page starts: the answer travels while the
// window's view module loads, instead of after its first render, so that a start can open on the
// overview without a start screen in between. The view still asks again once its listeners are
// in place; this answer only fills the time until then.
import { api } from './api';
import { isShellPresent } from './bridge';
import type { AppSnapshot } from './types';

let asked: Promise<AppSnapshot> | null = null;
let answered: AppSnapshot | null = null;

export function askEarlySnapshot(): void {
  if (asked !== null || !isShellPresent()) return;
  asked = api.getSnapshot();
  asked.then(
    (snapshot) => (answered = snapshot),
    () => {},
  );
}

export const earlySnapshot = {
  /** The answer, once it is there. */
  answered: (): AppSnapshot | null => answered,
  /** The request, when one was made. */
  pending: (): Promise<AppSnapshot> | null => asked,
};
