// The history page's rules: which recordings show, their labels and the Markdown export.
import type { RecordingItem } from '../api/types';

export type HistoryFilter = 'all' | 'complete' | 'partial';

/** The search and filter of the page, kept by the frame while the user visits other pages. */
export interface HistoryView {
  search: string;
  filter: HistoryFilter;
}

export const initialHistoryView: HistoryView = { search: '', filter: 'all' };

export function visibleRecordings(
  items: RecordingItem[],
  filter: HistoryFilter,
  search: string,
): RecordingItem[] {
  const needle = search.trim().toLowerCase();
  return items.filter((item) => {
    if (filter === 'complete' && !item.complete) return false;
    if (filter === 'partial' && item.complete) return false;
    if (needle === '') return true;
    return [item.transcript.text, item.name, item.transcript.model].some((s) =>
      s.toLowerCase().includes(needle),
    );
  });
}

const two = (n: number) => String(n).padStart(2, '0');

function localLabel(date: Date): string {
  const day = `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return `${day} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** The card's time: the transcript's update time, else the file's, else the update text as is. */
export function timeLabel(item: RecordingItem): string {
  const updated = item.transcript.updated ?? '';
  if (updated.includes('T')) {
    const date = new Date(updated);
    if (!Number.isNaN(date.getTime())) return localLabel(date);
  }
  if (item.modified_ms !== 0) {
    const date = new Date(item.modified_ms);
    if (!Number.isNaN(date.getTime())) return localLabel(date);
  }
  return updated;
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

/** The body line of a card: the text, else the error, else a word on why there is none. */
export function transcriptBody(item: RecordingItem): string {
  if (item.transcript.text !== '') return item.transcript.text;
  if (item.transcript.error) return item.transcript.error;
  return item.complete ? '暂无文字结果' : '连接中断或丢帧，未提交转写';
}

/** The Markdown of the complete recordings with text among the visible ones, with their count. */
export function historyMarkdown(visible: RecordingItem[]): { text: string; count: number } {
  const kept = visible.filter((r) => r.complete && r.transcript.text.trim() !== '');
  const blocks = kept.map(
    (r) => `## ${timeLabel(r)} (${r.seconds.toFixed(1)}s)\n\n${r.transcript.text.trim()}\n`,
  );
  return { text: ['# Kestrival 语音记录', '', ...blocks].join('\n'), count: kept.length };
}
