import { describe, expect, it } from 'vitest';
import type { RecordingItem, TranscriptRecord } from '../api/types';
import {
  historyMarkdown,
  sizeLabel,
  timeLabel,
  transcriptBody,
  visibleRecordings,
  type HistoryFilter,
} from './historyLogic';

function rec(
  name: string,
  complete: boolean,
  t: Partial<TranscriptRecord> = {},
  more: Partial<RecordingItem> = {},
): RecordingItem {
  return {
    name,
    path: `/rec/${name}`,
    seconds: 2.345,
    bytes: 2048,
    complete,
    modified_ms: 0,
    transcript: {
      text: '',
      seconds: 0,
      elapsed_ms: 0,
      status: 'done',
      model: '',
      updated: '',
      error: null,
      ...t,
    },
    ...more,
  };
}

const list = [
  rec('a.wav', true, { text: '打开微信', model: 'SenseVoice' }),
  rec('b.wav.partial', false, { text: '', status: 'failed' }),
  rec('c.wav', true, { text: 'Hello World', model: 'cloud-whisper' }),
];

describe('visibleRecordings', () => {
  it.each<[HistoryFilter, string, string[]]>([
    ['all', '', ['a.wav', 'b.wav.partial', 'c.wav']],
    ['complete', '', ['a.wav', 'c.wav']],
    ['partial', '', ['b.wav.partial']],
    ['all', ' WORLD ', ['c.wav']],
    ['all', 'sensevoice', ['a.wav']],
    ['all', '.partial', ['b.wav.partial']],
    ['partial', '微信', []],
  ])('filter %s search %j', (filter, search, names) =>
    expect(visibleRecordings(list, filter, search).map((r) => r.name)).toEqual(names),
  );
});

describe('labels', () => {
  const local = new Date(2026, 11, 1, 9, 5, 7).getTime();
  it.each<[string, Partial<TranscriptRecord>, Partial<RecordingItem>, string]>([
    [
      'an update time with T',
      { updated: '2026-12-01T09:05:07' },
      { modified_ms: 0 },
      '12-01 09:05:07',
    ],
    [
      'an unparsable update time falls back to the file time',
      { updated: 'xT' },
      { modified_ms: local },
      '12-01 09:05:07',
    ],
    ['no T uses the file time', { updated: '11:50:22' }, { modified_ms: local }, '12-01 09:05:07'],
    ['nothing else gives the text', { updated: '11:50:22' }, { modified_ms: 0 }, '11:50:22'],
    ['nothing at all is empty', { updated: '' }, { modified_ms: 0 }, ''],
  ])('%s', (_, t, more, label) => expect(timeLabel(rec('x', true, t, more))).toBe(label));

  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048576, '1.00 MB'],
  ])('size %d reads %s', (n, text) => expect(sizeLabel(n)).toBe(text));

  it.each<[RecordingItem, string]>([
    [rec('x', true, { text: 'hi' }), 'hi'],
    [rec('x', false, { error: 'BLE 断开' }), 'BLE 断开'],
    [rec('x', true), '暂无文字结果'],
    [rec('x', false, { status: 'failed' }), '连接中断或丢帧，未提交转写'],
  ])('body of %#', (item, body) => expect(transcriptBody(item)).toBe(body));
});

describe('historyMarkdown', () => {
  it('keeps complete recordings with text', () => {
    const items = [
      rec('a', true, { text: '  第一句 ', updated: '12:00:00' }, { seconds: 1.26 }),
      rec('b', true, { text: '   ' }),
      rec('c', false, { text: 'partial text' }),
      rec('d', true, { text: 'second', updated: '12:00:05' }, { seconds: 3 }),
    ];
    expect(historyMarkdown(items)).toEqual({
      text: '# Kestrival 语音记录\n\n## 12:00:00 (1.3s)\n\n第一句\n\n## 12:00:05 (3.0s)\n\nsecond\n',
      count: 2,
    });
  });
  it('a partial-only view has nothing to export', () =>
    expect(historyMarkdown(visibleRecordings(list, 'partial', '')).count).toBe(0));
});
