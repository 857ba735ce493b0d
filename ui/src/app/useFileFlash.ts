// The firmware file flash of the connection tab: the chosen path, the upload and its slots, and
// the upload progress events, whichever flow started the upload.
import { useMemo, useState } from 'react';
import { api } from '../api';
import type { ImageSlotInfo, OtaProgress } from '../api/types';
import { errorText } from './errorText';
import type { FrameActions } from './frameActions';
import { useLatest, useShellEvent } from './hooks';

export interface FileFlashState {
  firmwarePath: string;
  fileBusy: boolean;
  /** The image slots of the last successful file upload. */
  slots: ImageSlotInfo[];
  /** The last upload progress event, whichever flow started the upload. */
  otaProgress: OtaProgress | null;
}

export const initialFileFlash: FileFlashState = {
  firmwarePath: '',
  fileBusy: false,
  slots: [],
  otaProgress: null,
};

export interface FileFlashActions {
  /** A new path forgets the slots and the upload progress. */
  setFirmwarePath: (path: string) => void;
  pickFirmwareFile: () => Promise<void>;
  startFileUpdate: () => Promise<void>;
}

export function useFileFlash(
  frame: Pick<FrameActions, 'notify' | 'clearToast'>,
  debugMode: boolean,
): { state: FileFlashState; actions: FileFlashActions } {
  const [state, setState] = useState<FileFlashState>(initialFileFlash);
  const latest = useLatest(state);
  const debug = useLatest(debugMode);
  const { notify, clearToast } = frame;

  useShellEvent('kestrival:ota-progress', (otaProgress) =>
    setState((s) => ({ ...s, otaProgress })),
  );

  const actions = useMemo<FileFlashActions>(() => {
    const patch = (change: Partial<FileFlashState>) => setState((s) => ({ ...s, ...change }));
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
    };
  }, [notify, clearToast, latest, debug]);

  return { state, actions };
}
