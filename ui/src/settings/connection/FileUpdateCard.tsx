import { Upload } from 'lucide-react';
import type { AppSnapshot, ImageSlotInfo } from '../../api/types';
import type { DeviceTab } from '../../app/useDeviceTab';
import { useRevealWhenShown } from '../../theme';
import {
  currentStep,
  endedShort,
  OTA_STEPS,
  slotPill,
  slotTitle,
  stepStates,
  type StepState,
} from './firmwareModel';
import { ProgressBar } from './ProgressBar';

export interface FirmwareCardProps {
  snap: AppSnapshot;
  debugMode: boolean;
  saving: boolean;
  /** The tab's state and flows, held by the frame. */
  device: DeviceTab;
}

/** The file flash: the step bar, the file's path and the start, the upload's progress, the slots. */
export function FileUpdateCard({ snap, debugMode, device }: FirmwareCardProps) {
  const tab = device.state;
  const otaProgress = tab.otaProgress;
  const busy = tab.fileBusy || snap.connection_status === 'ota';
  const showSteps = debugMode || busy || otaProgress != null || tab.firmwarePath !== '';
  const states = stepStates(currentStep(otaProgress, busy));
  // The upload's row comes into view when an upload starts reporting.
  const progressRef = useRevealWhenShown<HTMLDivElement>(otaProgress != null);
  return (
    <section className="surface-card">
      <FileUpdateHead debugMode={debugMode} />
      <OtaStepBar shown={showSteps} states={states} debugMode={debugMode} />
      <FirmwarePathRow device={device} busy={busy} debugMode={debugMode} />
      {otaProgress && (
        <ProgressBar
          ref={progressRef}
          label="固件传输进度"
          warm={endedShort(otaProgress.stage)}
          percent={otaProgress.percent}
          caption={debugMode ? `[${otaProgress.stage}] ${otaProgress.detail}` : otaProgress.detail}
        />
      )}
      {tab.slots.length > 0 && <SlotChips slots={tab.slots} debugMode={debugMode} />}
    </section>
  );
}

/** The card's title and what a flash does. */
function FileUpdateHead({ debugMode }: { debugMode: boolean }) {
  return (
    <>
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
    </>
  );
}

/** The four steps of a flash, the current one marked. */
function OtaStepBar({
  shown,
  states,
  debugMode,
}: {
  shown: boolean;
  states: StepState[];
  debugMode: boolean;
}) {
  // The bar keeps its room while it is not shown: the path row below it stays where the user
  // clicked when a file is chosen.
  return (
    <ol
      className={shown ? 'ota-stepper' : 'ota-stepper is-waiting'}
      aria-label="更新步骤"
      aria-hidden={shown ? undefined : true}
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
  );
}

/** The firmware file's path, typed or picked, and the button that starts its flash. */
function FirmwarePathRow({
  device,
  busy,
  debugMode,
}: {
  device: DeviceTab;
  busy: boolean;
  debugMode: boolean;
}) {
  const { state: tab, actions } = device;
  return (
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
  );
}

/** The mouse's firmware slots as the last flash read them. */
function SlotChips({ slots, debugMode }: { slots: ImageSlotInfo[]; debugMode: boolean }) {
  return (
    <div className="slot-chips" role="list" aria-label="固件槽位">
      {slots.map((slot) => (
        <div key={slot.slot} className="slot-chip" role="listitem">
          <span>{slotTitle(slot, debugMode)}</span>
          <span className="mono">v{slot.version}</span>
          <span className={slot.confirmed ? 'pill ok' : 'pill warm'}>
            {slotPill(slot, debugMode)}
          </span>
        </div>
      ))}
    </div>
  );
}
