// What is still to set up before dictation works, with a button per step.
import { Download } from 'lucide-react';
import type { AppSnapshot } from '../api/types';
import { setupBanner, setupNeeds } from './overviewModel';
import type { UserOverviewProps } from './UserOverview';

type SetupBannerProps = Pick<
  UserOverviewProps,
  | 'downloadingModel'
  | 'onOpenAccessibility'
  | 'onOpenInputMonitoring'
  | 'onEnableNativeIme'
  | 'onDownloadModel'
> & { snap: AppSnapshot };

export function SetupBanner(props: SetupBannerProps) {
  const banner = setupBanner(setupNeeds(props.snap));
  if (!banner) return null;
  return (
    <section className="surface-card setup-banner" role="region" aria-label="准备提醒">
      <p>{banner.text}</p>
      <div className="setup-banner-actions">
        {banner.accessibility && (
          <button type="button" className="btn sm" onClick={props.onOpenAccessibility}>
            授权辅助功能
          </button>
        )}
        {banner.inputMonitoring && (
          <button type="button" className="btn sm" onClick={props.onOpenInputMonitoring}>
            授权输入监控
          </button>
        )}
        {banner.ime && (
          <button type="button" className="btn sm" onClick={props.onEnableNativeIme}>
            启用输入法
          </button>
        )}
        {banner.model && (
          <button
            type="button"
            className="btn sm"
            disabled={props.downloadingModel}
            onClick={props.onDownloadModel}
          >
            <Download size={14} /> {props.downloadingModel ? '正在准备…' : '准备离线语音'}
          </button>
        )}
      </div>
    </section>
  );
}
