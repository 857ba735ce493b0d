// The overview's device card: name, connection and transport, battery, the finish picker, the
// connect button and the way to the settings.
import { BatteryCharging, Bluetooth } from 'lucide-react';
import { battery } from '../app/frameModel';
import { productKind, productName } from '../app/product';
import { BatteryGauge } from './BatteryGauge';
import { FinishPicker } from './FinishPicker';
import { connectButtonLabel, userStatusText } from './overviewModel';
import type { UserOverviewProps } from './UserOverview';

type DeviceCardProps = Pick<
  UserOverviewProps,
  'snap' | 'finish' | 'onChangeFinish' | 'onConnectToggle' | 'onNavigate'
> & { recording: boolean };

export function UserDeviceCard(props: DeviceCardProps) {
  const { snap, recording } = props;
  const power = battery(snap.mouse_status);
  const status = recording ? 'recording' : snap.connection_status;
  return (
    <section className="surface-card user-device-card">
      <div className="user-device-head">
        <div>
          <h1 className="user-device-title">{productName}</h1>
          <p className="user-device-subtitle">{productKind}</p>
        </div>
        <div className="user-status-line" role="status" aria-label="连接状态">
          <span className={`status-dot ${status}`} />
          <span>{userStatusText(snap, recording)}</span>
          {snap.active_transport === 'ble' && (
            <span className="user-transport">
              <Bluetooth size={13} /> 蓝牙
            </span>
          )}
        </div>
      </div>
      <div
        className={power.charging || power.low ? 'user-battery warm' : 'user-battery'}
        aria-label={power.percent == null ? '电量未知' : `电量 ${power.percent}%`}
      >
        <BatteryGauge percent={power.percent ?? 0} warm={power.charging || power.low} />
        <span className="user-battery-value">{power.text}</span>
        {power.charging ? (
          <span className="user-battery-note">
            <BatteryCharging size={13} /> 充电中
          </span>
        ) : (
          power.low && <span className="user-battery-note">电量偏低</span>
        )}
      </div>
      <FinishPicker
        finish={props.finish}
        onChange={props.onChangeFinish}
        label="选择鼠标外观颜色"
        look="dots"
      />
      <div className="user-device-actions">
        <button type="button" className="btn primary" onClick={props.onConnectToggle}>
          {connectButtonLabel(snap.connection_status)}
        </button>
        <button type="button" className="btn" onClick={() => props.onNavigate('settings', 'voice')}>
          偏好设置
        </button>
      </div>
    </section>
  );
}
