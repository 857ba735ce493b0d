// A failure that no view shows (the page has no place for it, or the failure changes nothing the
// user sees) still leaves a line in the web view's console, for whoever looks into a fault.
export function logFailure(what: string, error: unknown): void {
  console.warn(`${what}: ${error instanceof Error ? error.message : String(error)}`);
}
