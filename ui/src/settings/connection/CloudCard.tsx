import { Download, RefreshCw, Upload } from 'lucide-react';
import type { AppSnapshot } from '../../api/types';
import type { DeviceTab } from '../../app/useDeviceTab';
import type { FirmwareCardProps } from './FileUpdateCard';
import { endedShort, firmwareInfoLines } from './firmwareModel';
import { ProgressBar } from './ProgressBar';

const PRODUCTS = [{ id: 'mouse_fw', label: '鼠标固件' }] as const;
type Product = (typeof PRODUCTS)[number];

/** The update service: its address and channel, the client's update, each product's firmware. */
export function CloudCard({ snap, debugMode, saving, device }: FirmwareCardProps) {
  const tab = device.state;
  const anyRunning = tab.runningProduct != null;
  return (
    <section className="surface-card">
      <CloudHead debugMode={debugMode} />
      <ServiceAddressRow snap={snap} device={device} />
      <div className="cloud-row">
        <label className="field">
          <span>更新通道</span>
          <select
            value={snap.config.update_channel}
            disabled={saving || anyRunning || tab.appBusy}
            onChange={(e) => device.actions.changeChannel(e.target.value)}
          >
            <option value="stable">稳定版</option>
            <option value="beta">测试版</option>
          </select>
        </label>
      </div>
      <ClientUpdateRow snap={snap} device={device} />
      {tab.appMeter.percent != null && (
        <ProgressBar label="客户端更新进度" percent={tab.appMeter.percent} caption="客户端更新" />
      )}
      {PRODUCTS.map((product) => (
        <CloudProduct key={product.id} product={product} device={device} debugMode={debugMode} />
      ))}
    </section>
  );
}

/** The card's title and where the updates come from. */
function CloudHead({ debugMode }: { debugMode: boolean }) {
  return (
    <>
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
    </>
  );
}

/** The service's address: the draft while one is typed, else the saved one. */
function ServiceAddressRow({ snap, device }: { snap: AppSnapshot; device: DeviceTab }) {
  const { state: tab, actions } = device;
  const address = tab.addressDraft !== '' ? tab.addressDraft : snap.config.cloud_base_url;
  return (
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
  );
}

/** The client's version, a newer one when the service has it, and its check and install. */
function ClientUpdateRow({ snap, device }: { snap: AppSnapshot; device: DeviceTab }) {
  const { state: tab, actions } = device;
  return (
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
  );
}

/** One product's firmware: its version, what the service offers, its check, update and progress. */
function CloudProduct({
  product,
  device,
  debugMode,
}: {
  product: Product;
  device: DeviceTab;
  debugMode: boolean;
}) {
  const { state: tab, actions } = device;
  const info = tab.firmwareInfos[product.id];
  const anyRunning = tab.runningProduct != null;
  const running = tab.runningProduct === product.id;
  const status = tab.firmwareStatus?.product === product.id ? tab.firmwareStatus : null;
  return (
    <div className="cloud-product" role="group" aria-label={product.label}>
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
}
