// The debug overview's live audio card: the recording's timer, level and text while it runs,
// else the last recording or the stream format. It reads the live HUD state itself, so a HUD
// event renders this card and not the page.
import type { AppSnapshot, RecordingItem } from '../api/types';
import { useLiveHud, type LiveHud } from '../app/liveHud';
import { WaveMeter } from '../theme';
import { isRecording, latestRecordingText } from './overviewModel';

export function LivePipelineCard({
  snap,
  liveHud,
  recordings,
  sw1,
}: {
  snap: AppSnapshot;
  liveHud: LiveHud;
  recordings: RecordingItem[];
  /** SW1 is held (or simulated): the meter shows as active. */
  sw1: boolean;
}) {
  const hud = useLiveHud(liveHud, snap.hud, (live) => live);
  const recording = isRecording(snap, hud);
  const audio = snap.diagnostics.audio;
  const latest = latestRecordingText(recordings);
  const pill = recording
    ? `REC ${(hud?.seconds ?? 0).toFixed(2)}s`
    : sw1
      ? 'SW1 SIM'
      : `${audio.sample_rate_hz / 1000} kHz / ${audio.frame_duration_us / 1000} ms LC3`;
  return (
    <section className="surface-card">
      <div className="card-head">
        <h3>实时声学管线</h3>
        <span className="pill neutral">{pill}</span>
      </div>
      <WaveMeter values={hud?.waveform ?? []} active={recording || sw1} />
      <p className="readiness-text one-line">
        {recording
          ? hud?.text
          : latest != null
            ? `最近：${latest}`
            : '等待 AudioStream v1 音频帧输入。'}
      </p>
    </section>
  );
}
