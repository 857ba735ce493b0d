// The overview of the standard mode: the device card, the product photo, what is left to set
// up, voice input and the quick settings.
import { Mic } from 'lucide-react';
import type { AppConfigPatch, AppSnapshot } from '../api/types';
import type { Finish, Page, SettingsTab } from '../app/frameModel';
import { useLiveHud, type LiveHud } from '../app/liveHud';
import { productTitle } from '../app/product';
import { LiveSeconds } from './LiveSeconds';
import { configSetAsideText, isRecording } from './overviewModel';
import blackPhoto from './photos/mouse-black.svg';
import grayPhoto from './photos/mouse-gray.svg';
import whitePhoto from './photos/mouse-white.svg';
import { SetupBanner } from './SetupBanner';
import { UserDeviceCard } from './UserDeviceCard';
import { UserQuickCard } from './UserQuickCard';
import { UserVoiceCard } from './UserVoiceCard';

export const PRODUCT_PHOTOS: Record<Finish, string> = {
  black: blackPhoto,
  gray: grayPhoto,
  white: whitePhoto,
};

export interface UserOverviewProps {
  snap: AppSnapshot;
  liveHud: LiveHud;
  finish: Finish;
  downloadingModel: boolean;
  onChangeFinish: (finish: Finish) => void;
  onPatchConfig: (patch: AppConfigPatch) => void;
  onConnectToggle: () => void;
  onOpenAccessibility: () => void;
  onOpenInputMonitoring: () => void;
  onEnableNativeIme: () => void;
  onDownloadModel: () => void;
  onNavigate: (page: Page, tab?: SettingsTab) => void;
}

export function UserOverview(props: UserOverviewProps) {
  const { snap, liveHud } = props;
  const recording = useLiveHud(liveHud, snap.hud, (hud) => isRecording(snap, hud));
  return (
    <div className="user-overview">
      <UserDeviceCard {...props} recording={recording} />
      <section className="user-stage">
        <img
          className="user-photo"
          src={PRODUCT_PHOTOS[props.finish]}
          alt={productTitle}
          draggable={false}
        />
        {recording && (
          <span className="user-live-badge">
            <Mic size={13} /> 正在聆听{' '}
            <span className="user-live-seconds">
              <LiveSeconds liveHud={liveHud} fallback={snap.hud} digits={1} />s
            </span>
          </span>
        )}
      </section>
      {snap.config_set_aside && (
        <section className="surface-card setup-banner" role="region" aria-label="配置提醒">
          <p>{configSetAsideText(snap.config_set_aside)}</p>
        </section>
      )}
      <SetupBanner {...props} />
      <UserVoiceCard snap={snap} liveHud={liveHud} recording={recording} />
      <UserQuickCard {...props} />
    </div>
  );
}
