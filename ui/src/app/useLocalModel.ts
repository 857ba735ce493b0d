// The offline speech model: the preparation action with its busy flag, and the last progress
// event (kept for the window's lifetime).
import { useCallback, useState } from 'react';
import { api } from '../api';
import type { ModelProgress } from '../api/types';
import { errorText } from './errorText';
import type { Tone } from './frameModel';
import { useLatest, useShellEvent } from './hooks';

export interface LocalModel {
  progress: ModelProgress | null;
  downloading: boolean;
  download: () => Promise<void>;
}

export function useLocalModel(
  notify: (tone: Tone, text: string) => void,
  clearToast: () => void,
  debugMode: boolean,
): LocalModel {
  const [progress, setProgress] = useState<ModelProgress | null>(null);
  const [downloading, setDownloading] = useState(false);
  const debug = useLatest(debugMode);

  useShellEvent('kestrival:model-progress', (p) =>
    setProgress({ percent: p.percent, detail: p.detail }),
  );

  const download = useCallback(async () => {
    clearToast();
    setDownloading(true);
    try {
      await api.downloadLocalModel();
      notify(
        'ok',
        debug.current ? 'SenseVoiceSmall INT8 推理进程已加载模型' : '本地离线识别已就绪',
      );
    } catch (error) {
      notify('warm', `准备离线语音失败：${errorText(error)}`);
    } finally {
      setDownloading(false);
    }
  }, [notify, clearToast, debug]);

  return { progress, downloading, download };
}
