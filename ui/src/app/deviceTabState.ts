// The connection and firmware tab's own state, kept by the frame so it survives tab and page changes.
import type { AppUpdateInfo, DeviceFirmwareVersions, ImageSlotInfo } from '../api/types';

export interface DeviceTabState {
  firmwarePath: string;
  fileBusy: boolean;
  slots: ImageSlotInfo[];
  runningProduct: string | null;
  deviceVersions: DeviceFirmwareVersions | null;
  addressDraft: string;
  appUpdate: AppUpdateInfo | null;
  appBusy: boolean;
}

export const initialDeviceTab: DeviceTabState = {
  firmwarePath: '',
  fileBusy: false,
  slots: [],
  runningProduct: null,
  deviceVersions: null,
  addressDraft: '',
  appUpdate: null,
  appBusy: false,
};
