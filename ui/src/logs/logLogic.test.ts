import { describe, expect, it } from 'vitest';
import type { LogEntry } from '../api/types';
import { levelCount, logText, visibleLogs, type LogFilter } from './logLogic';

const entries = [
  { time: '10:00:00.001', level: 'info', message: 'BLE 已连接 session=3' },
  { time: '10:00:01.002', level: 'WARN', message: 'sequence gap' },
  { time: '10:00:02.003', level: 'warn', message: 'slow decode' },
  { time: '10:00:03.004', level: 'error', message: '<script>x</script>' },
  { time: '10:00:04.005', level: 'success', message: '已上屏' },
] as unknown as LogEntry[];

describe('log filtering', () => {
  it.each<[LogFilter, number]>([
    ['all', 5],
    ['info', 1],
    ['warn', 2],
    ['error', 1],
    ['success', 1],
  ])('pill %s counts %d', (level, n) => {
    expect(levelCount(entries, level)).toBe(n);
    expect(visibleLogs(entries, level, '')).toHaveLength(n);
  });
  it.each<[LogFilter, string, string[]]>([
    ['all', ' SESSION=3 ', ['10:00:00.001']],
    ['all', '10:00:02', ['10:00:02.003']],
    ['all', 'warn', ['10:00:01.002', '10:00:02.003']],
    ['warn', 'slow', ['10:00:02.003']],
    ['error', 'slow', []],
  ])('level %s search %j', (level, search, times) =>
    expect(visibleLogs(entries, level, search).map((e) => e.time)).toEqual(times),
  );
  it('copies one line per entry with the level in upper case', () =>
    expect(logText(entries.slice(0, 2))).toBe(
      '10:00:00.001 [INFO] BLE 已连接 session=3\n10:00:01.002 [WARN] sequence gap',
    ));
});
