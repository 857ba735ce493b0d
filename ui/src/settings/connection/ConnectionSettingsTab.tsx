import { Download, RefreshCw, Upload } from 'lucide-react';
import { useState, type Ref } from 'react';
import type { AppSnapshot } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { isConnected } from '../../app/frameModel';
import type { DeviceTab } from '../../app/useDeviceTab';
import { ToggleRow, useReservedHeight, useRevealWhenShown } from '../../theme';
import {
  currentStep,
  endedShort,
  firmwareInfoLines,
  OTA_STEPS,
  reservesGainRoom,
  slotPill,
  slotTitle,
  stepStates,
} from './firmwareModel';
import { TouchpadGainControl } from './TouchpadGainControl';

export interface ConnectionSettingsTabProps {
  snap: AppSnapshot;
  debugMode: boolean;
  saving: boolean;
  actions: FrameActions;
  /** The tab's state and flows, held by the frame. */
  device: DeviceTab;
}

const PRODUCTS = [{ id: 'mouse_fw', label: '鼠标固件' }] as const;

interface ProgressBarProps {
  percent: number;
  caption: string;
  label?: string;
  warm?: boolean;
  ref?: Ref<HTMLDivElement>;
}

function ProgressBar({ percent, caption, label, warm = false, ref }: ProgressBarProps) {
  return (
    <div ref={ref} className={warm ? 'progress-block warm' : 'progress-block'}>
      <div
        className="progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div
          className="progress-fill"
          style={{ width: `${Math.max(0, Math.min(100, percent))}%` }}
        />
      </div>
      <div className="progress-caption">
        <span>{caption}</span>
        <span>{`${percent}%`}</span>
      </div>
    </div>
  );
}

function TouchpadCard({ snap, fileBusy }: { snap: AppSnapshot; fileBusy: boolean }) {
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

function FileUpdateCard({ snap, debugMode, device }: ConnectionSettingsTabProps) {
  const { state: tab, actions } = device;
  const otaProgress = tab.otaProgress;
  const busy = tab.fileBusy || snap.connection_status === 'ota';
  const showSteps = debugMode || busy || otaProgress != null || tab.firmwarePath !== '';
  const states = stepStates(currentStep(otaProgress, busy));
  // The upload's row comes into view when an upload starts reporting.
  const progressRef = useRevealWhenShown<HTMLDivElement>(otaProgress != null);
  return (
    <section className="surface-card">
      {debugMode && (
        <div className="card-kicker-row">
          <span className="section-kicker">NRF54L10 · BLE MCUMGR SMP</span>
          <span className="pill neutral">Ed25519 · Swap-Move</span>
        </div>
      )}
      <div className="card-head">
        <h2>鼠标固件更新</h2>
      </div>
      <p className="sub-text">
        {debugMode
          ? '遵循 MCUboot A/B 双槽安全机制，升级异常自动回滚至原可用版本。'
          : '选择官方发布的鼠标固件文件即可无线更新，更新过程具备自动回滚保护。'}
      </p>
      {/* The step bar keeps its room while it is not shown: the path row below it stays where
          the user clicked when a file is chosen. */}
      <ol
        className={showSteps ? 'ota-stepper' : 'ota-stepper is-waiting'}
        aria-label="更新步骤"
        aria-hidden={showSteps ? undefined : true}
      >
        {OTA_STEPS.map((step, i) => (
          <li
            key={step.number}
            className={`ota-step ${states[i]}`}
            aria-current={states[i] === 'current' ? 'step' : undefined}
          >
            <span className="ota-step-number">{step.number}</span>
            <span className="ota-step-label">{debugMode ? step.debugLabel : step.label}</span>
          </li>
        ))}
      </ol>
      <div className="file-input-wrap">
        <input
          className={debugMode ? 'mono' : undefined}
          disabled={busy}
          value={tab.firmwarePath}
          placeholder={debugMode ? '选择签名固件 (zephyr.signed.bin)' : '选择鼠标固件文件…'}
          onChange={(e) => actions.setFirmwarePath(e.target.value)}
        />
        <button
          type="button"
          className="btn sm"
          disabled={busy}
          onClick={() => void actions.pickFirmwareFile()}
        >
          选择文件
        </button>
        <button
          type="button"
          className="btn sm primary"
          disabled={busy || tab.firmwarePath === ''}
          onClick={() => void actions.startFileUpdate()}
        >
          <Upload size={14} /> {busy ? '更新中…' : '开始更新'}
        </button>
      </div>
      {otaProgress && (
        <ProgressBar
          ref={progressRef}
          label="固件传输进度"
          warm={endedShort(otaProgress.stage)}
          percent={otaProgress.percent}
          caption={debugMode ? `[${otaProgress.stage}] ${otaProgress.detail}` : otaProgress.detail}
        />
      )}
      {tab.slots.length > 0 && (
        <div className="slot-chips" role="list" aria-label="固件槽位">
          {tab.slots.map((slot) => (
            <div key={slot.slot} className="slot-chip" role="listitem">
              <span>{slotTitle(slot, debugMode)}</span>
              <span className="mono">v{slot.version}</span>
              <span className={slot.confirmed ? 'pill ok' : 'pill warm'}>
                {slotPill(slot, debugMode)}
              </span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function CloudCard({ snap, debugMode, saving, device }: ConnectionSettingsTabProps) {
  const { state: tab, actions } = device;
  const address = tab.addressDraft !== '' ? tab.addressDraft : snap.config.cloud_base_url;
  const anyRunning = tab.runningProduct != null;

  return (
    <section className="surface-card">
      {debugMode && (
        <div className="card-kicker-row">
          <span className="section-kicker as-written">/v1/app/update · /v1/firmware/check</span>
          <span className="pill neutral">SHA-256 · minisign</span>
        </div>
      )}
      <div className="card-head">
        <h2>云端更新</h2>
      </div>
      <p className="sub-text">
        {debugMode
          ? '从更新服务查询客户端与鼠标固件。固件通过 SHA-256 校验后，经蓝牙 SMP 写入鼠标。'
          : '连接 Kestrival 更新服务，检查客户端与设备固件的新版本。'}
      </p>
      <div className="cloud-row">
        <label className="field mono grow">
          <span>更新服务地址</span>
          <input
            value={address}
            placeholder="https://updates.example.com"
            onChange={(e) => actions.setAddressDraft(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="btn sm"
          disabled={tab.addressDraft.trim() === ''}
          onClick={actions.saveAddress}
        >
          保存地址
        </button>
      </div>
      <div className="cloud-row">
        <label className="field">
          <span>更新通道</span>
          <select
            value={snap.config.update_channel}
            disabled={saving || anyRunning || tab.appBusy}
            onChange={(e) => actions.changeChannel(e.target.value)}
          >
            <option value="stable">稳定版</option>
            <option value="beta">测试版</option>
          </select>
        </label>
      </div>
      <div className="cloud-row">
        <span className="cloud-row-label">客户端</span>
        <span className="mono">v{snap.diagnostics.env.app_version}</span>
        {tab.appUpdate && (
          <span className="cloud-row-note">
            可升级到 {tab.appUpdate.version}
            {tab.appUpdate.notes ? ` · ${tab.appUpdate.notes}` : ''}
          </span>
        )}
        <span className="cloud-row-actions">
          <button
            type="button"
            className="btn sm"
            disabled={tab.appBusy}
            onClick={() => void actions.checkApp()}
          >
            <RefreshCw size={14} /> {tab.appBusy ? '处理中…' : '检查更新'}
          </button>
          {tab.appUpdate && (
            <button
              type="button"
              className="btn sm primary"
              disabled={tab.appBusy}
              onClick={() => void actions.installApp()}
            >
              <Download size={14} /> 更新并重启
            </button>
          )}
        </span>
      </div>
      {tab.appMeter.percent != null && (
        <ProgressBar label="客户端更新进度" percent={tab.appMeter.percent} caption="客户端更新" />
      )}
      {PRODUCTS.map((product) => {
        const info = tab.firmwareInfos[product.id];
        const running = tab.runningProduct === product.id;
        const status = tab.firmwareStatus?.product === product.id ? tab.firmwareStatus : null;
        return (
          <div key={product.id} className="cloud-product" role="group" aria-label={product.label}>
            <div className="cloud-row">
              <span className="cloud-row-label">{product.label}</span>
              <span className="mono">{tab.deviceVersions?.mouse_version ?? '版本未读取'}</span>
              {firmwareInfoLines(info).map((line) => (
                <span key={line} className="cloud-row-note">
                  {line}
                </span>
              ))}
              <span className="cloud-row-actions">
                <button
                  type="button"
                  className="btn sm"
                  disabled={anyRunning}
                  onClick={() => void actions.checkFirmware(product.id)}
                >
                  <RefreshCw size={14} /> {running ? '处理中…' : '检查更新'}
                </button>
                {info?.update_available && !info.blocked && (
                  <button
                    type="button"
                    className="btn sm primary"
                    disabled={anyRunning}
                    onClick={() => void actions.updateFirmware(product.id)}
                  >
                    <Upload size={14} /> 立即更新
                  </button>
                )}
              </span>
            </div>
            {status && (
              <ProgressBar
                label="云端固件更新进度"
                warm={endedShort(status.phase)}
                percent={status.percent}
                caption={debugMode ? `[${status.phase}] ${status.detail}` : status.detail}
              />
            )}
          </div>
        );
      })}
    </section>
  );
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
