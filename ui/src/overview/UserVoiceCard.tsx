// The voice input card: the live level and text while the user speaks, else the delivery mode.
import type { AppSnapshot } from '../api/types';
import { useLiveHud, type LiveHud } from '../app/liveHud';
import { WaveMeter } from '../theme';
import { voiceModeText } from './overviewModel';

/** The level and text of the recording: it renders with each HUD event, the card does not. */
function LiveCapture({ snap, liveHud }: { snap: AppSnapshot; liveHud: LiveHud }) {
  const hud = useLiveHud(liveHud, snap.hud, (live) => live);
  return (
    <div className="user-live-capture">
      <WaveMeter values={hud?.waveform ?? []} active />
      {hud?.text ? <p className="user-live-text">{hud.text}</p> : null}
    </div>
  );
}

export function UserVoiceCard({
  snap,
  liveHud,
  recording,
}: {
  snap: AppSnapshot;
  liveHud: LiveHud;
  recording: boolean;
}) {
  return (
    <section className="surface-card user-voice-card">
      <h2 className="card-title">语音输入</h2>
      {recording ? (
        <LiveCapture snap={snap} liveHud={liveHud} />
      ) : (
        <p className="user-voice-mode">{voiceModeText(snap)} · 按住语音键说话</p>
      )}
    </section>
  );
}
