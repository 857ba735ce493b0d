// The voice input card: the live level and text while the user speaks, else the delivery mode.
import type { AppSnapshot, HudState } from '../api/types';
import { WaveMeter } from '../theme';
import { voiceModeText } from './overviewModel';

export function UserVoiceCard({
  snap,
  activeHud,
  recording,
}: {
  snap: AppSnapshot;
  activeHud: HudState | null;
  recording: boolean;
}) {
  return (
    <section className="surface-card user-voice-card">
      <h2 className="card-title">语音输入</h2>
      {recording ? (
        <div className="user-live-capture">
          <WaveMeter values={activeHud?.waveform ?? []} active />
          {activeHud?.text ? <p className="user-live-text">{activeHud.text}</p> : null}
        </div>
      ) : (
        <p className="user-voice-mode">{voiceModeText(snap)} · 按住语音键说话</p>
      )}
    </section>
  );
}
