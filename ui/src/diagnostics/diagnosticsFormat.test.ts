import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot, RecordingItem } from '../api/types';
import {
  diagnosticsReport,
  formatAge,
  formatBytes,
  formatUptime,
  redactSnapshot,
} from './diagnosticsFormat';

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
  ])('formatBytes(%d) = %s', (n, text) => expect(formatBytes(n)).toBe(text));
  it.each([
    [null, '—'],
    [0, '0 ms 前'],
    [999, '999 ms 前'],
    [1000, '1.0 s 前'],
    [59999, '60.0 s 前'],
    [61000, '1m 1s 前'],
  ])('formatAge(%j) = %s', (ms, text) => expect(formatAge(ms)).toBe(text));
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [90061, '25:01:01'],
    [360000, '100:00:00'],
  ])('formatUptime(%d) = %s', (s, text) => expect(formatUptime(s)).toBe(text));
});

function snapshotWith(apiKey: string, points: number): AppSnapshot {
  const snap = structuredClone(demoSnapshot());
  snap.config.asr.cloud_api_key = apiKey;
  snap.hud.waveform = Array.from({ length: points }, () => 0.5);
  return snap;
}

describe('redaction', () => {
  it.each([
    ['sk-live-secret-123', '***REDACTED***'],
    ['', ''],
  ])('key %j exports as %j and the waveform as its length', (key, shown) => {
    const snap = snapshotWith(key, 48);
    const red = redactSnapshot(snap) as AppSnapshot;
    expect(red.config.asr.cloud_api_key).toBe(shown);
    expect(red.hud.waveform).toBe('[48 points]');
    expect(snap.config.asr.cloud_api_key).toBe(key);
    expect({ ...red, config: snap.config, hud: snap.hud }).toEqual(snap);
  });
  it('the report has its shape and never the key', () => {
    const recs = [{ complete: true }, { complete: false }, { complete: true }] as RecordingItem[];
    const text = diagnosticsReport(
      snapshotWith('sk-live-secret-123', 3),
      recs,
      new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
    );
    expect(text).not.toContain('sk-live-secret-123');
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['exported_at', 'recordings_summary', 'snapshot']);
    expect(parsed.exported_at).toBe('2026-01-02T03:04:05.000Z');
    expect(parsed.recordings_summary).toEqual({ total: 3, complete: 2, partial: 1 });
    expect(text).toContain('\n  "recordings_summary"');
  });
});
