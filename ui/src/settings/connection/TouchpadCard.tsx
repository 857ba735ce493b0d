import { useState } from 'react';
import type { AppSnapshot } from '../../api/types';
import { isConnected } from '../../app/frameModel';
import { useReservedHeight } from '../../theme';
import { reservesGainRoom } from './firmwareModel';
import { TouchpadGainControl } from './TouchpadGainControl';

/** The touch-pad gain card: the control when the mouse can take it, else why not. */
export function TouchpadCard({ snap, fileBusy }: { snap: AppSnapshot; fileBusy: boolean }) {
  const uploading = fileBusy || snap.connection_status === 'ota';
  const device = snap.device;
  const [gainRead, setGainRead] = useState(false);
  const showControl =
    isConnected(snap.connection_status) && !uploading && device?.supports_touchpad_gain === true;
  const ref = useReservedHeight<HTMLElement>(
    reservesGainRoom({
      uploading,
      supportsGain: device?.supports_touchpad_gain === true,
      showControl,
      gainRead,
    }),
  );
  let body;
  if (showControl && device) {
    body = (
      <TouchpadGainControl key={device.address} address={device.address} onRead={setGainRead} />
    );
  } else if (uploading) body = <p className="status-text">固件更新完成后即可读取指针倍率。</p>;
  else if (isConnected(snap.connection_status))
    body = (
      <p className="status-text">请先将鼠标固件更新至 0.1.0+2 或更高版本，即可调节指针倍率。</p>
    );
  else body = <p className="status-text">连接鼠标后即可查看和调节指针倍率。</p>;
  return (
    <section ref={ref} className="surface-card">
      <div className="card-head">
        <h2>触控板 DPI</h2>
      </div>
      {body}
    </section>
  );
}
