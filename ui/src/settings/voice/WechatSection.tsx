// The WeChat dictation set-up: the instruction for this platform and the virtual microphone.
import type { AppSnapshot } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { useWechatDriver } from './useWechatDriver';
import { wechatInstruction } from './voiceModel';

export function WechatSection({ snap, actions }: { snap: AppSnapshot; actions: FrameActions }) {
  const { check, recheck, installing, install, openPage } = useWechatDriver(actions.notify);
  return (
    <div className="sub-section">
      <p className="sub-text">{wechatInstruction(snap.permissions.platform)}</p>
      <div className="inline-status-row">
        <span role="status" className="status-text">
          {check.detail}
        </span>
        <button type="button" className="btn sm" onClick={recheck}>
          重新检测
        </button>
        {check.name == null && (
          <button
            type="button"
            className="btn sm"
            disabled={installing}
            onClick={() => void install()}
          >
            {installing ? '等待驱动安装…' : '安装虚拟麦克风'}
          </button>
        )}
        <button type="button" className="btn sm ghost" onClick={() => void openPage()}>
          驱动官网
        </button>
      </div>
    </div>
  );
}
