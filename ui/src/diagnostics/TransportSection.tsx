// The wireless link and the hardware telemetry.
import type { AppSnapshot } from '../api/types';
import { Columns, dash, Kv, Section } from './DiagLayout';
import { formatAge } from './diagnosticsFormat';

export function TransportSection({ snap }: { snap: AppSnapshot }) {
  const { transport } = snap.diagnostics;
  return (
    <Section
      kicker="TRANSPORT & HARDWARE LINK"
      title="无线传输与硬件遥测"
      badge={
        <span
          className={transport.transport_task_running ? 'pill ok' : 'pill neutral'}
        >{`task: ${transport.transport_task_running ? 'RUNNING' : 'STOPPED'}`}</span>
      }
    >
      <Columns
        left={
          <>
            <Kv k="活动通道">{snap.active_transport}</Kv>
            <Kv k="设备名称">{dash(snap.device?.name)}</Kv>
            <Kv k="设备地址" title={snap.device?.address}>
              {dash(snap.device?.address)}
            </Kv>
            <Kv k="BLE 锁定">{snap.config.ble_address || '(auto scan)'}</Kv>
          </>
        }
        right={
          <>
            <Kv k="电池 / 充电">{`${dash(snap.mouse_status?.battery_percent)}% · usb_charging=${snap.mouse_status?.usb_charging ?? false}`}</Kv>
            <Kv k="无线 RSSI">{snap.mouse_status ? `${snap.mouse_status.rssi_dbm} dBm` : '—'}</Kv>
            <Kv k="状态帧计数">{`${transport.status_packets_received} (${formatAge(transport.last_status_age_ms)})`}</Kv>
            <Kv k="OTA 互斥锁">{`ota_running=${transport.ota_running}`}</Kv>
          </>
        }
      />
    </Section>
  );
}
