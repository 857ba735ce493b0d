// Copies a text through the shell and marks what was copied for a moment; with a label the
// copy is announced, a failure always is.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { errorText } from '../app/errorText';

export type CopyKey = 'report' | 'raw_json' | 'cfg_path' | 'rec_dir' | 'mdl_dir' | 'exe_path';

const MARK_MS = 1500;

export function useCopyMark(onNotify: (tone: 'ok' | 'warm', text: string) => void) {
  const [copied, setCopied] = useState<CopyKey | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async (key: CopyKey, text: string, label?: string) => {
    try {
      await api.copyText(text);
      setCopied(key);
      if (label) onNotify('ok', `已复制 ${label}`);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), MARK_MS);
    } catch (error) {
      onNotify('warm', `复制失败：${errorText(error)}`);
    }
  };
  return { copied, copy };
}

export type CopyMark = ReturnType<typeof useCopyMark>;
