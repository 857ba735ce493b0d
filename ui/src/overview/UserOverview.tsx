import { BatteryCharging, Bluetooth, Download, Mic } from 'lucide-react';
import type { AppConfigPatch, AppSnapshot, HudState } from '../api/types';
import { battery, FINISHES, type Finish, type Page, type SettingsTab } from '../app/frameModel';
import { rovingKeyDown, rovingTabIndex, ToggleRow, WaveMeter } from '../theme';
import { BatteryGauge } from './BatteryGauge';
import {
  connectButtonLabel,
  isRecording,
  macroChips,
  setupBanner,
  setupNeeds,
  userStatusText,
  voiceModeText,
} from './overviewModel';
import blackPhoto from './photos/mouse-black.svg';
import grayPhoto from './photos/mouse-gray.svg';
import whitePhoto from './photos/mouse-white.svg';

export const PRODUCT_PHOTOS: Record<Finish, string> = { black: blackPhoto, gray: grayPhoto, white: whitePhoto };

export interface UserOverviewProps {
  snap: AppSnapshot;
  activeHud: HudState | null;
  finish: Finish;
  downloadingModel: boolean;
  onChangeFinish: (finish: Finish) => void;
  onPatchConfig: (patch: AppConfigPatch) => void;
  onConnectToggle: () => void;
  onOpenAccessibility: () => void;
  onOpenInputMonitoring: () => void;
  onEnableNativeIme: () => void;
  onDownloadModel: () => void;
  onNavigate: (page: Page, tab?: SettingsTab) => void;
}

export function UserOverview(props: UserOverviewProps) {
  const { snap, activeHud } = props;
  const recording = isRecording(snap, activeHud);
  const power = battery(snap.mouse_status);
  const banner = setupBanner(setupNeeds(snap));
  const macrosOn = snap.config.voice_macros_enabled;
  const enabled = snap.config.voice_macros.filter((m) => m.enabled).length;
  const chips = macroChips(snap);
  const status = recording ? 'recording' : snap.connection_status;
  return (
    <div className="user-overview">
      <section className="surface-card user-device-card">
        <div className="user-device-head">
          <div>
            <h1 className="user-device-title">Kestrival</h1>
            <p className="user-device-subtitle">智能语音鼠标</p>
          </div>
          <div className="user-status-line">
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
        <div className="finish-choices" role="radiogroup" aria-label="选择鼠标外观颜色" onKeyDown={rovingKeyDown('radio', (i) => props.onChangeFinish(FINISHES[i].id))}>
          {FINISHES.map((f, index) => (
            <button
              key={f.id}
              type="button"
              role="radio"
              aria-checked={props.finish === f.id}
              tabIndex={rovingTabIndex(index, FINISHES.findIndex((x) => x.id === props.finish))}
              aria-label={f.label}
              title={f.label}
              className={props.finish === f.id ? 'finish-dot active' : 'finish-dot'}
              style={{ background: f.swatch }}
              onClick={() => props.onChangeFinish(f.id)}
            />
          ))}
        </div>
        <div className="user-device-actions">
          <button type="button" className="btn primary" onClick={props.onConnectToggle}>
            {connectButtonLabel(snap.connection_status)}
          </button>
          <button type="button" className="btn" onClick={() => props.onNavigate('settings', 'voice')}>
            偏好设置
          </button>
        </div>
      </section>

      <section className="user-stage">
        <img className="user-photo" src={PRODUCT_PHOTOS[props.finish]} alt="Kestrival 智能语音鼠标" draggable={false} />
        {recording && (
          <span className="user-live-badge">
            <Mic size={13} /> 正在聆听 <span className="user-live-seconds">{(activeHud?.seconds ?? 0).toFixed(1)}s</span>
          </span>
        )}
      </section>

      {banner && (
        <section className="surface-card setup-banner" role="region" aria-label="准备提醒">
          <p>{banner.text}</p>
          <div className="setup-banner-actions">
            {banner.accessibility && (
              <button type="button" className="btn sm" onClick={props.onOpenAccessibility}>
                授权辅助功能
              </button>
            )}
            {banner.inputMonitoring && (
              <button type="button" className="btn sm" onClick={props.onOpenInputMonitoring}>
                授权输入监控
              </button>
            )}
            {banner.ime && (
              <button type="button" className="btn sm" onClick={props.onEnableNativeIme}>
                启用输入法
              </button>
            )}
            {banner.model && (
              <button type="button" className="btn sm" disabled={props.downloadingModel} onClick={props.onDownloadModel}>
                <Download size={14} /> {props.downloadingModel ? '正在准备…' : '准备离线语音'}
              </button>
            )}
          </div>
        </section>
      )}

      <section className="surface-card user-voice-card">
        <h2 className="card-title">语音输入</h2>
        {recording ? (
          <div className="user-live-capture">
            <WaveMeter values={activeHud?.waveform ?? []} active />
            {activeHud?.text ? <p className="user-live-text">{activeHud.text}</p> : null}
          </div>
        ) : (
          <p className="user-voice-mode">{voiceModeText(snap)} · 按住语音键说话</p>
        )}
      </section>

      <section className="surface-card user-quick-card" aria-label="语音快捷设置">
        <ToggleRow
          checked={snap.config.show_hud_on_record}
          onChange={(on) => props.onPatchConfig({ show_hud_on_record: on })}
          label="悬浮提示条"
        />
        <div className="user-macro-row">
          <button type="button" className="link-button" aria-label="管理语音指令" onClick={() => props.onNavigate('macros')}>
            语音指令
          </button>
          <span className="user-macro-count">{macrosOn ? `${enabled} 条已启用` : '已关闭'}</span>
          <button
            type="button"
            role="switch"
            aria-checked={macrosOn}
            aria-label="启用语音指令"
            className={macrosOn ? 'switch-track on' : 'switch-track'}
            onClick={() => props.onPatchConfig({ voice_macros_enabled: !macrosOn })}
          >
            <span className="switch-thumb" />
          </button>
        </div>
        {chips.length > 0 && (
          <div className="user-macro-chips" aria-label="语音指令示例">
            {chips.map((chip, i) => (
              <span key={i} className="macro-chip">
                {chip}
              </span>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
