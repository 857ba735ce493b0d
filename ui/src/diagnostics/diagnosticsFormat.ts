// Value texts of the diagnostics page and the redacted report it copies.
import type { AppSnapshot, RecordingItem } from '../api/types';

/** A byte count in B, KB (one decimal) or MB (two decimals). */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Hours:minutes:seconds; hours are not wrapped at 24. */
export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60].map(two).join(':');
}

/** How long ago something happened, or a dash when it never did. */
export function formatAge(ms: number | null | undefined): string {
  if (ms == null) return '—';
  if (ms < 1000) return `${ms} ms 前`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s 前`;
  return `${Math.floor(ms / 60000)}m ${Math.floor((ms % 60000) / 1000)}s 前`;
}

export const REDACTED = '***REDACTED***';

/** A copy safe to share: the cloud API key masked and the waveform reduced to its length. */
export function redactSnapshot(snap: AppSnapshot): unknown {
  const apiKey = snap.config.asr.cloud_api_key;
  return {
    ...snap,
    config: {
      ...snap.config,
      asr: { ...snap.config.asr, cloud_api_key: apiKey === '' ? '' : REDACTED },
    },
    hud: { ...snap.hud, waveform: `[${snap.hud.waveform.length} points]` },
  };
}

/** The report text: export time, recordings summary, redacted snapshot, indented by two. */
export function diagnosticsReport(
  snap: AppSnapshot,
  recordings: RecordingItem[],
  now: Date,
): string {
  const complete = recordings.filter((r) => r.complete).length;
  return JSON.stringify(
    {
      exported_at: now.toISOString(),
      recordings_summary: {
        total: recordings.length,
        complete,
        partial: recordings.length - complete,
      },
      snapshot: redactSnapshot(snap),
    },
    null,
    2,
  );
}
