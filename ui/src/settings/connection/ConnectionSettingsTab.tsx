import type { AppSnapshot } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import type { DeviceTab } from '../../app/useDeviceTab';
import { ToggleRow } from '../../theme';
import { CloudCard } from './CloudCard';
import { FileUpdateCard } from './FileUpdateCard';
import { TouchpadCard } from './TouchpadCard';

export interface ConnectionSettingsTabProps {
  snap: AppSnapshot;
  debugMode: boolean;
  saving: boolean;
  actions: FrameActions;
  /** The tab's state and flows, held by the frame. */
  device: DeviceTab;
}

export function ConnectionSettingsTab(props: ConnectionSettingsTabProps) {
  const { snap, actions } = props;
  return (
    <div className="settings-tab-body">
      <section className="surface-card">
        <div className="card-head">
          <h2>蓝牙连接</h2>
        </div>
        <ToggleRow
          checked={snap.config.auto_connect_on_launch}
          onChange={(on) => void actions.save({ auto_connect_on_launch: on })}
          label="打开应用时自动连接鼠标"
          description="启动后自动恢复上次使用的连接方式"
        />
      </section>
      <TouchpadCard snap={snap} fileBusy={props.device.state.fileBusy} />
      <FileUpdateCard {...props} />
      <CloudCard {...props} />
    </div>
  );
}
