// The connection and firmware tab's state and flows, kept by the frame so that they survive tab
// and page changes: the file upload, the cloud firmware check and update, the client's own update,
// the update service address draft, and the progress events that drive their bars.
import { useMemo, useState } from 'react';
import { api } from '../api';
import type {
  AppUpdateInfo,
  DeviceFirmwareVersions,
  FirmwareUpdateInfo,
  FirmwareUpdateStatus,
  ImageSlotInfo,
  OtaProgress,
} from '../api/types';
import { activeSlotVersion, checkToast } from '../settings/connection/firmwareModel';
import { errorText } from './errorText';
import type { FrameActions } from './frameActions';
import { advanceAppUpdate, type AppUpdateMeter } from './frameModel';
import { useLatest, useShellEvent } from './hooks';

export interface DeviceTabState {
  firmwarePath: string;
  fileBusy: boolean;
  /** The image slots of the last successful file upload. */
  slots: ImageSlotInfo[];
  /** The product whose cloud action runs; one at a time. */
  runningProduct: string | null;
  deviceVersions: DeviceFirmwareVersions | null;
  addressDraft: string;
  appUpdate: AppUpdateInfo | null;
  appBusy: boolean;
  /** The last upload progress event, whichever flow started the upload. */
  otaProgress: OtaProgress | null;
  /** The last cloud firmware status event (never cleared). */
  firmwareStatus: FirmwareUpdateStatus | null;
  firmwareInfos: Record<string, FirmwareUpdateInfo>;
  appMeter: AppUpdateMeter;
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
  otaProgress: null,
  firmwareStatus: null,
  firmwareInfos: {},
  appMeter: { bytes: 0, percent: null },
};

export interface DeviceTabActions {
  /** A new path forgets the slots and the upload progress. */
  setFirmwarePath: (path: string) => void;
  pickFirmwareFile: () => Promise<void>;
  startFileUpdate: () => Promise<void>;
  setAddressDraft: (text: string) => void;
  saveAddress: () => void;
  /** After the save the client update and firmware infos of the old channel are forgotten. */
  changeChannel: (channel: string) => void;
  checkApp: () => Promise<void>;
  installApp: () => Promise<void>;
  checkFirmware: (product: string) => Promise<void>;
  updateFirmware: (product: string) => Promise<void>;
}

export interface DeviceTab {
  state: DeviceTabState;
  actions: DeviceTabActions;
}

const without = (infos: Record<string, FirmwareUpdateInfo>, product: string) => {
  const next = { ...infos };
  delete next[product];
  return next;
};

export function useDeviceTab(
  frame: Pick<FrameActions, 'save' | 'notify' | 'clearToast'>,
  debugMode: boolean,
): DeviceTab {
  const [state, setState] = useState<DeviceTabState>(initialDeviceTab);
  const latest = useLatest(state);
  const debug = useLatest(debugMode);
  const { save, notify, clearToast } = frame;

  useShellEvent('kestrival:ota-progress', (otaProgress) =>
    setState((s) => ({ ...s, otaProgress })),
  );
  // A finished update's offer is gone: its done status still carries the offer it acted on, and
  // may come after the command's answer, which has already forgotten it.
  useShellEvent('kestrival:firmware-update', (status) =>
    setState((s) => ({
      ...s,
      firmwareStatus: status,
      firmwareInfos:
        status.phase === 'done'
          ? without(s.firmwareInfos, status.product)
          : status.info
            ? { ...s.firmwareInfos, [status.info.product]: status.info }
            : s.firmwareInfos,
    })),
  );
  useShellEvent('kestrival:app-update', (event) =>
    setState((s) => ({ ...s, appMeter: advanceAppUpdate(s.appMeter, event) })),
  );

  const actions = useMemo<DeviceTabActions>(() => {
    const patch = (change: Partial<DeviceTabState>) => setState((s) => ({ ...s, ...change }));
    const setFirmwarePath = (path: string) =>
      patch({ firmwarePath: path, slots: [], otaProgress: null });
    return {
      setFirmwarePath,
      pickFirmwareFile: async () => {
        try {
          const path = await api.pickFirmwareFile();
          if (path) setFirmwarePath(path);
        } catch (error) {
          notify('warm', `选择文件失败：${errorText(error)}`);
        }
      },
      startFileUpdate: async () => {
        const path = latest.current.firmwarePath;
        if (path.trim() === '') return;
        const debugAtStart = debug.current;
        patch({ fileBusy: true, slots: [], otaProgress: null });
        clearToast();
        try {
          const slots = await api.startBleOta(path);
          patch({ slots });
          notify('ok', debugAtStart ? 'BLE OTA 安全升级流程已完成' : '鼠标固件更新已完成');
        } catch (error) {
          notify('warm', `固件更新：${errorText(error)}`);
        } finally {
          patch({ fileBusy: false });
        }
      },
      setAddressDraft: (text) => patch({ addressDraft: text }),
      saveAddress: () =>
        void save({ cloud_base_url: latest.current.addressDraft.trim() }, '已保存更新服务地址'),
      changeChannel: (channel) =>
        void save({ update_channel: channel }, undefined, () =>
          patch({ appUpdate: null, firmwareInfos: {} }),
        ),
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
      checkFirmware: async (product) => {
        patch({ runningProduct: product });
        clearToast();
        try {
          const info = await api.checkFirmwareUpdate(product);
          setState((s) => ({
            ...s,
            deviceVersions: { mouse_version: info.current_version },
            firmwareInfos: { ...s.firmwareInfos, [product]: info },
          }));
          const toast = checkToast(info);
          notify(toast.tone, toast.text);
        } catch (error) {
          notify('warm', `检查固件更新失败：${errorText(error)}`);
        } finally {
          patch({ runningProduct: null });
        }
      },
      updateFirmware: async (product) => {
        patch({ runningProduct: product });
        clearToast();
        try {
          const outcome = await api.startCloudFirmwareUpdate(product);
          notify('ok', outcome.detail || '固件更新完成');
          setState((s) => ({
            ...s,
            deviceVersions: { mouse_version: activeSlotVersion(outcome.slots, outcome.to_version) },
            firmwareInfos: without(s.firmwareInfos, product),
          }));
        } catch (error) {
          notify('warm', `固件更新：${errorText(error)}`);
        } finally {
          patch({ runningProduct: null });
        }
      },
    };
  }, [save, notify, clearToast, latest, debug]);

  return { state, actions };
}
