// The virtual microphone of WeChat dictation: its check (again after an install or on request),
// its installation and the driver's web page.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import type { FrameActions } from '../../app/frameActions';
import { errorText } from '../../app/errorText';

export interface AudioCheck {
  /** The device found, or null while checking or when none was found. */
  name: string | null;
  detail: string;
}

const checking: AudioCheck = { name: null, detail: '正在检测虚拟音频设备…' };

export function useWechatDriver(notify: FrameActions['notify']) {
  const [check, setCheck] = useState<AudioCheck>(checking);
  const [checkCount, setCheckCount] = useState(0);
  const [installing, setInstalling] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  useEffect(() => {
    let dropped = false;
    api.wechatAudioOutput().then(
      (name) => !dropped && setCheck({ name, detail: `鼠标音频输出 · ${name}` }),
      (error) => !dropped && setCheck({ name: null, detail: errorText(error) }),
    );
    return () => void (dropped = true);
  }, [checkCount]);

  const recheck = () => {
    setCheck(checking);
    setCheckCount((n) => n + 1);
  };

  const install = async () => {
    setInstalling(true);
    try {
      const message = await api.installWechatAudioDriver();
      notify('ok', message);
      recheck();
    } catch (error) {
      notify('warm', errorText(error));
    } finally {
      if (alive.current) setInstalling(false);
    }
  };
  const openPage = () =>
    api.openWechatDriverPage().catch((error) => notify('warm', errorText(error)));

  return { check, recheck, installing, install, openPage };
}
