import { ArrowRight, Battery, BatteryCharging } from 'lucide-react';
import type { AppSnapshot, RecordingItem } from '../api/types';
import type { FrameActions } from '../app/frameActions';
import { battery, isConnected, statusDotClass, statusLabel, type Page } from '../app/frameModel';
import type { LiveHud } from '../app/liveHud';
import { productName } from '../app/product';
import type { ChannelId } from '../mouse/mouseModel';
import type { FocusPart } from '../mouse/MouseTopView';
import type { MouseInput } from '../mouse/useMouseInput';
import { LivePipelineCard } from './LivePipelineCard';
import { signalText } from './overviewModel';

export interface DebugOverviewProps {
  snap: AppSnapshot;
  liveHud: LiveHud;
  recordings: RecordingItem[];
  mouse: MouseInput;
  actions: FrameActions;
  onFocusPart: (part: FocusPart) => void;
  onNavigate: (page: Page) => void;
}

interface Chip {
  label: string;
  part: Exclude<FocusPart, null>;
  channel: ChannelId | null;
}

const CHIPS: readonly Chip[] = [
  { label: 'DIAL', part: 'dial', channel: null },
  { label: 'SW1', part: 'sw1', channel: 'sw1' },
  { label: 'SW2', part: 'sw2', channel: 'sw2' },
  { label: 'SW3', part: 'rocker', channel: 'sw3' },
  { label: 'SW4', part: 'rocker', channel: 'sw4' },
  { label: 'USB-C', part: 'tail', channel: null },
];

function HardwareChips({
  snap,
  mouse,
  onFocusPart,
}: Pick<DebugOverviewProps, 'snap' | 'mouse' | 'onFocusPart'>) {
  const charging = snap.mouse_status?.usb_charging ?? false;
  return (
    <section className="hw-bar" aria-label="硬件结构与实时按键预览">
      <span className="hw-hint">HID 通道自检 · 悬停定位 / 按住模拟</span>
      <div className="hw-chips">
        {CHIPS.map((chip) => {
          const active =
            (chip.channel != null && mouse.activeChannels.includes(chip.channel)) ||
            (chip.part === 'dial' && mouse.scrollDir !== 0) ||
            (chip.part === 'tail' && charging);
          const warm = chip.label === 'SW2' || (chip.part === 'tail' && charging);
          const release = () => chip.channel && mouse.triggerSimulatedChannel(chip.channel, false);
          return (
            <button
              key={chip.label}
              type="button"
              className={['hw-chip', active ? 'active' : '', warm ? 'warm' : '']
                .filter(Boolean)
                .join(' ')}
              onPointerEnter={() => onFocusPart(chip.part)}
              onPointerLeave={() => {
                onFocusPart(null);
                release();
              }}
              onPointerDown={() => {
                if (chip.channel) mouse.triggerSimulatedChannel(chip.channel, true);
                else if (chip.part === 'dial') mouse.triggerScrollPulse(-1);
              }}
              onPointerUp={release}
              onPointerCancel={release}
            >
              {chip.label}
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function DebugOverview({
  snap,
  liveHud,
  recordings,
  mouse,
  actions,
  onFocusPart,
  onNavigate,
}: DebugOverviewProps) {
  return (
    <div className="debug-overview">
      <DebugTopbar snap={snap} mouse={mouse} />

      <header className="debug-title">
        <h1>{productName}</h1>
        <p>
          <span>{snap.device?.name || 'Kestrival Voice Mouse'}</span> · V1.2 · DEBUG
        </p>
      </header>

      <section className={`live-action tone-${mouse.primaryTone}`} aria-label="HID 按键与实时状态">
        <span className="section-kicker">HID 按键与实时状态</span>
        <h2 aria-live="polite">{mouse.headline}</h2>
        <p>{mouse.subline}</p>
      </section>

      <DebugMetrics snap={snap} />

      <DebugActions snap={snap} actions={actions} onNavigate={onNavigate} />

      <HardwareChips snap={snap} mouse={mouse} onFocusPart={onFocusPart} />

      <TelemetryRibbon snap={snap} onNavigate={onNavigate} />

      <div className="readiness-cards">
        <LivePipelineCard
          snap={snap}
          liveHud={liveHud}
          recordings={recordings}
          sw1={mouse.activeChannels.includes('sw1')}
        />
        <BleLinkCard snap={snap} />
      </div>
    </div>
  );
}

/** The link's state and address, and the switch between the live input and the demo. */
function DebugTopbar({ snap, mouse }: Pick<DebugOverviewProps, 'snap' | 'mouse'>) {
  return (
    <div className="debug-topbar">
      <span className="debug-link">
        <span className={`status-dot ${statusDotClass(snap.connection_status)}`} />
        <span>{statusLabel(snap.connection_status)}</span>
        {snap.active_transport !== 'none' && <span> · BLE GATT</span>}
        {snap.device?.address ? (
          <span className="debug-address" title={snap.device.address}>
            {` · ${snap.device.address}`}
          </span>
        ) : null}
      </span>
      <div className="mode-switch" role="group" aria-label="视觉触发模式">
        {(['live', 'demo'] as const).map((m) => (
          <button
            key={m}
            type="button"
            aria-pressed={mouse.mode === m}
            className={mouse.mode === m ? 'active' : ''}
            onClick={() => mouse.setMode(m)}
          >
            {m === 'live' ? '实时' : '演示'}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The battery, the link and the sessions, one metric each. */
function DebugMetrics({ snap }: { snap: AppSnapshot }) {
  const power = battery(snap.mouse_status);
  return (
    <div className="debug-metrics">
      <div className="metric">
        <span className="metric-label">
          {power.charging ? <BatteryCharging size={13} /> : <Battery size={13} />} 电量
        </span>
        <span className="metric-value">{power.text}</span>
        <span className="metric-note">
          {power.charging ? '充电中' : power.percent != null ? '电池供电' : '待同步'}
        </span>
        <span className={power.charging || power.low ? 'metric-bar warm' : 'metric-bar'}>
          <span style={{ width: `${power.percent ?? 0}%` }} />
        </span>
      </div>
      <div className="metric">
        <span className="metric-label">链路</span>
        <span className="metric-value">
          {snap.active_transport === 'ble' ? 'BLE GATT' : '待机'}
        </span>
        <span className="metric-note">{signalText(snap.mouse_status?.rssi_dbm)}</span>
      </div>
      <div className="metric">
        <span className="metric-label">会话</span>
        <span className="metric-value">{snap.completed_sessions}</span>
        <span className="metric-note">{snap.frames}f</span>
      </div>
    </div>
  );
}

/** Connected: the diagnostics, the logs, reconnect and disconnect; else connect and diagnostics. */
function DebugActions({
  snap,
  actions,
  onNavigate,
}: Pick<DebugOverviewProps, 'snap' | 'actions' | 'onNavigate'>) {
  const linked = isConnected(snap.connection_status) || snap.connection_status === 'connecting';
  return (
    <div className="debug-actions">
      {linked ? (
        <>
          <button type="button" className="btn sm" onClick={() => onNavigate('diagnostics')}>
            工程诊断
          </button>
          <button type="button" className="btn sm" onClick={() => onNavigate('logs')}>
            运行日志 ({snap.logs.length})
          </button>
          <button type="button" className="btn sm" onClick={() => void actions.reconnect()}>
            重连
          </button>
          <button type="button" className="btn sm" onClick={() => void actions.connectToggle()}>
            断开
          </button>
        </>
      ) : (
        <>
          <button
            type="button"
            className="btn sm primary"
            onClick={() => void actions.connectToggle()}
          >
            连接鼠标
          </button>
          <button type="button" className="btn sm" onClick={() => onNavigate('diagnostics')}>
            工程诊断
          </button>
        </>
      )}
    </div>
  );
}

/** One line of the link's, the input method's, the decoder's and the recogniser's figures. */
function TelemetryRibbon({ snap, onNavigate }: Pick<DebugOverviewProps, 'snap' | 'onNavigate'>) {
  const audio = snap.diagnostics.audio;
  const latency = snap.diagnostics.asr.last_final_latency_ms;
  return (
    <div className="telemetry-ribbon">
      <span className="telemetry-tag">TELEMETRY</span>
      <span>link={snap.active_transport === 'ble' ? 'ble' : 'off'}</span>
      <span>
        ime={snap.ime_status.enabled ? 'EN' : 'OFF'}/{snap.ime_status.connected ? 'CONN' : 'DISC'}
      </span>
      <span>lc3={audio.last_decode_us}µs</span>
      <span>asr={latency == null ? '—' : `${latency}ms`}</span>
      <span>pkts={audio.total_packets_received}</span>
      {snap.last_error && <span title={snap.last_error}>err={snap.error_count}</span>}
      <button type="button" className="link-button" onClick={() => onNavigate('diagnostics')}>
        详情 <ArrowRight size={12} />
      </button>
    </div>
  );
}

/** Whether the Bluetooth link is up, and what it carries. */
function BleLinkCard({ snap }: { snap: AppSnapshot }) {
  return (
    <section className="surface-card">
      <div className="card-head">
        <h3>蓝牙链路</h3>
        <span className={snap.active_transport === 'ble' ? 'pill ok' : 'pill neutral'}>
          {snap.active_transport === 'ble' ? '已连接' : '待连接'}
        </span>
      </div>
      <p className="readiness-text">
        {snap.active_transport === 'ble'
          ? `低功耗蓝牙 GATT 已建立，音频、电量与 HID 共用同一条链路。${snap.device?.address ?? ''}`
          : '正在广播搜索 Kestrival Mouse，连接后自动启用音频与 HID 通道。'}
      </p>
    </section>
  );
}
