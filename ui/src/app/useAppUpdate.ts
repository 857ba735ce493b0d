// The client's own update: the check, the offer, the install and its download progress events.
import { useMemo, useState } from 'react';
import { api } from '../api';
import type { AppUpdateInfo } from '../api/types';
import { errorText } from './errorText';
import type { FrameActions } from './frameActions';
import { advanceAppUpdate, type AppUpdateMeter } from './frameModel';
import { useShellEvent } from './hooks';

export interface AppUpdateState {
  appUpdate: AppUpdateInfo | null;
  appBusy: boolean;
  appMeter: AppUpdateMeter;
}

export const initialAppUpdate: AppUpdateState = {
  appUpdate: null,
  appBusy: false,
  appMeter: { bytes: 0, percent: null },
};

export interface AppUpdateActions {
  checkApp: () => Promise<void>;
  installApp: () => Promise<void>;
  /** Forgets the offer, which belongs to the update channel it was found on. */
  forgetOffer: () => void;
}

export function useAppUpdate(frame: Pick<FrameActions, 'notify' | 'clearToast'>): {
  state: AppUpdateState;
  actions: AppUpdateActions;
} {
  const [state, setState] = useState<AppUpdateState>(initialAppUpdate);
  const { notify, clearToast } = frame;

  useShellEvent('kestrival:app-update', (event) =>
    setState((s) => ({ ...s, appMeter: advanceAppUpdate(s.appMeter, event) })),
  );

  const actions = useMemo<AppUpdateActions>(() => {
    const patch = (change: Partial<AppUpdateState>) => setState((s) => ({ ...s, ...change }));
    return {
      forgetOffer: () => patch({ appUpdate: null }),
      checkApp: async () => {
        patch({ appBusy: true });
        clearToast();
        try {
          const info = await api.checkAppUpdate();
          patch({ appUpdate: info });
          if (!info) notify('ok', '客户端已是最新版本');
        } catch (error) {
          notify('warm', `检查客户端更新失败：${errorText(error)}`);
        } finally {
          patch({ appBusy: false });
        }
      },
      installApp: async () => {
        // On success the shell installs and restarts the application: busy stays.
        patch({ appBusy: true, appMeter: { bytes: 0, percent: 0 } });
        clearToast();
        try {
          await api.installAppUpdate();
        } catch (error) {
          notify('warm', `安装客户端更新失败：${errorText(error)}`);
          patch({ appBusy: false, appMeter: { bytes: 0, percent: null } });
        }
      },
    };
  }, [notify, clearToast]);

  return { state, actions };
}
