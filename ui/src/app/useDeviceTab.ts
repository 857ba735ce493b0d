// The connection and firmware tab's state and flows, kept by the frame so that they survive tab
// and page changes: the file flash, the cloud firmware update and the client's own update (a hook
// each), and the update service's address draft and channel, which the cloud flows share.
import { useMemo, useState } from 'react';
import type { FrameActions } from './frameActions';
import { useAppUpdate, type AppUpdateActions, type AppUpdateState } from './useAppUpdate';
import { useCloudUpdate, type CloudUpdateActions, type CloudUpdateState } from './useCloudUpdate';
import { useFileFlash, type FileFlashActions, type FileFlashState } from './useFileFlash';
import { useLatest } from './hooks';

export interface DeviceTabState extends FileFlashState, CloudUpdateState, AppUpdateState {
  addressDraft: string;
}

export interface DeviceTabActions
  extends
    FileFlashActions,
    Omit<CloudUpdateActions, 'forgetOffers'>,
    Omit<AppUpdateActions, 'forgetOffer'> {
  setAddressDraft: (text: string) => void;
  saveAddress: () => void;
  /** After the save the client update and firmware infos of the old channel are forgotten. */
  changeChannel: (channel: string) => void;
}

export interface DeviceTab {
  state: DeviceTabState;
  actions: DeviceTabActions;
}

export function useDeviceTab(
  frame: Pick<FrameActions, 'save' | 'notify' | 'clearToast'>,
  debugMode: boolean,
): DeviceTab {
  const file = useFileFlash(frame, debugMode);
  const cloud = useCloudUpdate(frame);
  const app = useAppUpdate(frame);
  const [addressDraft, setAddressDraft] = useState('');
  const latestDraft = useLatest(addressDraft);
  const { save } = frame;

  const state = useMemo<DeviceTabState>(
    () => ({ ...file.state, ...cloud.state, ...app.state, addressDraft }),
    [file.state, cloud.state, app.state, addressDraft],
  );
  const actions = useMemo<DeviceTabActions>(() => {
    const { forgetOffers, ...cloudActions } = cloud.actions;
    const { forgetOffer, ...appActions } = app.actions;
    return {
      ...file.actions,
      ...cloudActions,
      ...appActions,
      setAddressDraft,
      saveAddress: () =>
        void save({ cloud_base_url: latestDraft.current.trim() }, '已保存更新服务地址'),
      changeChannel: (channel) =>
        void save({ update_channel: channel }, undefined, () => {
          forgetOffer();
          forgetOffers();
        }),
    };
  }, [file.actions, cloud.actions, app.actions, save, latestDraft]);

  return { state, actions };
}
