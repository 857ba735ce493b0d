// The cloud firmware check and update of the connection tab: the product whose action runs, the
// device's version, the offers per product, and the status events of the cloud flow.
import { useMemo, useState } from 'react';
import { api } from '../api';
import type {
  DeviceFirmwareVersions,
  FirmwareUpdateInfo,
  FirmwareUpdateStatus,
} from '../api/types';
import { activeSlotVersion, checkToast } from '../settings/connection/firmwareModel';
import { errorText } from './errorText';
import type { FrameActions } from './frameActions';
import { useShellEvent } from './hooks';

export interface CloudUpdateState {
  /** The product whose cloud action runs; one at a time. */
  runningProduct: string | null;
  deviceVersions: DeviceFirmwareVersions | null;
  /** The last cloud firmware status event (never cleared). */
  firmwareStatus: FirmwareUpdateStatus | null;
  firmwareInfos: Record<string, FirmwareUpdateInfo>;
}

export const initialCloudUpdate: CloudUpdateState = {
  runningProduct: null,
  deviceVersions: null,
  firmwareStatus: null,
  firmwareInfos: {},
};

export interface CloudUpdateActions {
  checkFirmware: (product: string) => Promise<void>;
  updateFirmware: (product: string) => Promise<void>;
  /** Forgets the offers, which belong to the update channel they were found on. */
  forgetOffers: () => void;
}

const without = (infos: Record<string, FirmwareUpdateInfo>, product: string) => {
  const next = { ...infos };
  delete next[product];
  return next;
};

export function useCloudUpdate(frame: Pick<FrameActions, 'notify' | 'clearToast'>): {
  state: CloudUpdateState;
  actions: CloudUpdateActions;
} {
  const [state, setState] = useState<CloudUpdateState>(initialCloudUpdate);
  const { notify, clearToast } = frame;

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

  const actions = useMemo<CloudUpdateActions>(() => {
    const patch = (change: Partial<CloudUpdateState>) => setState((s) => ({ ...s, ...change }));
    return {
      forgetOffers: () => patch({ firmwareInfos: {} }),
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
  }, [notify, clearToast]);

  return { state, actions };
}
