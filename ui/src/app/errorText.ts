// The text of a failure as the user reads it after a toast's prefix: the shell rejects with its
// own text, the page's own code with an Error.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
