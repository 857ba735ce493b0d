// The log page's level pills, filtering and copied text.
import type { LogEntry } from '../api/types';

export const LOG_LEVELS = ['all', 'info', 'success', 'warn', 'error'] as const;
export type LogFilter = (typeof LOG_LEVELS)[number];

/** The search and level of the page, kept by the frame while the user visits other pages. */
export interface LogsView {
  search: string;
  level: LogFilter;
}

export const initialLogsView: LogsView = { search: '', level: 'all' };

const levelOf = (entry: LogEntry) => String(entry.level).toLowerCase();

export function levelCount(entries: LogEntry[], level: LogFilter): number {
  return level === 'all' ? entries.length : entries.filter((e) => levelOf(e) === level).length;
}

export function visibleLogs(entries: LogEntry[], level: LogFilter, search: string): LogEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (level !== 'all' && levelOf(e) !== level) return false;
    if (needle === '') return true;
    return [e.message, e.time, String(e.level)].some((s) => s.toLowerCase().includes(needle));
  });
}

export const logText = (entries: LogEntry[]) =>
  entries.map((e) => `${e.time} [${String(e.level).toUpperCase()}] ${e.message}`).join('\n');
