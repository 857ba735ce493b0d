// The operations the frame hands to its pages, built once per window so that their identity holds
// across renders (pages and effects may depend on them).
import { useMemo } from 'react';
import { api } from '../api';
import type { AppSnapshot, ConnectionStatus } from '../api/types';
import { errorText } from './errorText';
import { isConnected, type Tone } from './frameModel';
import { useLatest } from './hooks';
import type { SaveFn } from './saveQueue';

export interface FrameActions {
  save: SaveFn;
  /** The panels' form of a save: it settles when the save ended and rejects when it failed. */
  saveOrReject: (patch: Parameters<SaveFn>[0], successText?: string) => Promise<void>;
  notify: (tone: Tone, text: string) => void;
  clearToast: () => void;
  connectToggle: () => Promise<void>;
  reconnect: () => Promise<void>;
  refreshSnapshot: () => Promise<void>;
  openAccessibility: () => Promise<void>;
  openInputMonitoring: () => Promise<void>;
  enableNativeIme: () => Promise<void>;
  downloadModel: () => Promise<void>;
  resetDefaults: () => Promise<void>;
  toggleDebug: (on: boolean) => void;
}

export interface FrameActionsInput {
  save: SaveFn;
  notify: (tone: Tone, text: string) => void;
  clearToast: () => void;
  acceptSnapshot: (next: AppSnapshot) => void;
  /** Holds the snapshot a request answers unless a snapshot event overtook it (the feed's). */
  acceptAnswer: (request: () => Promise<AppSnapshot>) => Promise<void>;
  refreshSnapshot: () => Promise<void>;
  downloadModel: () => Promise<void>;
  /** Moves off the debug-only pages before debug mode ends. */
  leaveDebugPages: () => void;
  /** The connection status of the latest snapshot. */
  status: ConnectionStatus;
}

/** Every function of the input but `status` must itself be stable; the status is read when used. */
export function useFrameActions(input: FrameActionsInput): FrameActions {
  const status = useLatest(input.status);
  const {
    save,
    notify,
    clearToast,
    acceptSnapshot,
    acceptAnswer,
    refreshSnapshot,
    downloadModel,
    leaveDebugPages,
  } = input;
  return useMemo(
    () => ({
      save,
      saveOrReject: (patch, successText) => {
        let saved = false;
        return save(patch, successText, () => (saved = true)).then(() => {
          if (!saved) throw new Error('保存失败');
        });
      },
      notify,
      clearToast,
      ...connectionActions(() => status.current, acceptAnswer, notify),
      refreshSnapshot,
      ...systemActions(acceptAnswer, notify),
      downloadModel,
      resetDefaults: async () => {
        clearToast();
        try {
          acceptSnapshot(await api.resetDefaultMacros());
          notify('ok', '已恢复默认语音指令');
        } catch (error) {
          notify('warm', `恢复默认失败：${errorText(error)}`);
        }
      },
      toggleDebug: (on) => {
        if (!on) leaveDebugPages();
        void save({ debug_mode: on }, on ? '已进入调试模式' : '已返回标准模式');
      },
    }),
    [
      save,
      notify,
      clearToast,
      acceptSnapshot,
      acceptAnswer,
      refreshSnapshot,
      downloadModel,
      leaveDebugPages,
      status,
    ],
  );
}

/** Connect or disconnect by the status at the moment of the press, and reconnect. */
function connectionActions(
  status: () => ConnectionStatus,
  acceptAnswer: FrameActionsInput['acceptAnswer'],
  notify: FrameActionsInput['notify'],
): Pick<FrameActions, 'connectToggle' | 'reconnect'> {
  return {
    connectToggle: async () => {
      try {
        const now = status();
        if (isConnected(now) || now === 'connecting') await api.disconnectDevice();
        else await api.connectDevice();
        await acceptAnswer(api.getSnapshot);
      } catch (error) {
        notify('warm', `连接操作失败：${errorText(error)}`);
      }
    },
    reconnect: async () => {
      try {
        await api.disconnectDevice();
        await api.connectDevice();
        await acceptAnswer(api.getSnapshot);
        notify('ok', '已重新发起鼠标连接');
      } catch (error) {
        notify('warm', `重连失败：${errorText(error)}`);
      }
    },
  };
}

/** The system settings the setup asks for and the input method's enabling, each with its notice. */
function systemActions(
  acceptAnswer: FrameActionsInput['acceptAnswer'],
  notify: FrameActionsInput['notify'],
): Pick<FrameActions, 'openAccessibility' | 'openInputMonitoring' | 'enableNativeIme'> {
  const reported = (call: () => Promise<unknown>, ok: string, failure: string) => async () => {
    try {
      await call();
      notify('ok', ok);
    } catch (error) {
      notify('warm', `${failure}${errorText(error)}`);
    }
  };
  return {
    openAccessibility: reported(
      api.openAccessibilitySettings,
      '已打开系统辅助功能设置，授权后返回将自动生效',
      '打开系统设置失败：',
    ),
    openInputMonitoring: reported(
      api.openInputMonitoringSettings,
      '已打开系统输入监控设置，授权后可能需要重启客户端',
      '打开系统设置失败：',
    ),
    enableNativeIme: reported(
      async () => {
        await api.enableNativeIme();
        await acceptAnswer(api.getSnapshot);
      },
      '已启用 Kestrival 语音输入法',
      '启用失败：',
    ),
  };
}
