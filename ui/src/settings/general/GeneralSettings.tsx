// The settings tab "通用与外观": theme, mouse finish, HUD switch, debug mode and its overrides.
import { Monitor, Moon, Sun } from 'lucide-react';
import type { AppConfig, AppConfigPatch, ThemeMode } from '../../api/types';
import { SegmentGrid, ToggleRow, type SegmentOption } from '../../theme';
import { overridesDirty, overridesPatch, shownOverrides, type OverridesDraft } from './overrides';

export type MouseFinish = 'black' | 'gray' | 'white';

export const MOUSE_FINISHES: readonly { id: MouseFinish; label: string; swatch: string }[] = [
  { id: 'black', label: '曜石黑', swatch: '#26282b' },
  { id: 'gray', label: '哑光深空灰', swatch: '#535b67' },
  { id: 'white', label: '陶瓷白', swatch: '#ecece9' },
];

const themeOptions: readonly SegmentOption<ThemeMode>[] = [
  { value: 'system', label: '跟随系统', hint: '自动匹配 macOS 外观', icon: <Monitor size={16} /> },
  { value: 'dark', label: '深色模式', hint: '低眩光深色界面', icon: <Moon size={16} /> },
  { value: 'light', label: '浅色模式', hint: '清爽浅色界面', icon: <Sun size={16} /> },
];

export interface GeneralSettingsProps {
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  finish: MouseFinish;
  onChangeFinish: (finish: MouseFinish) => void;
  /** Queues a patch; answers when the save has ended, rejecting on failure. */
  onSaveConfig: (patch: AppConfigPatch, successText?: string) => Promise<unknown>;
  onToggleDebug: (value: boolean) => void;
  overridesDraft: OverridesDraft;
  /** A React state setter of the frame's draft (values or updaters). */
  onOverridesDraft: (draft: OverridesDraft | ((current: OverridesDraft) => OverridesDraft)) => void;
}

export default function GeneralSettings(props: GeneralSettingsProps) {
  const { config, debugMode, saving, onSaveConfig, overridesDraft, onOverridesDraft } = props;
  const shown = shownOverrides(config, overridesDraft);
  const dirty = overridesDirty(config, overridesDraft);
  const saveOverrides = () => {
    const sent = overridesDraft;
    onSaveConfig(overridesPatch(config, sent), '工程覆盖参数已保存').then(
      // A draft edited again while the save ran stays.
      () => onOverridesDraft((current) => (current === sent ? {} : current)),
      () => {},
    );
  };

  return (
    <div className="view-stack">
      <section className="surface-card">
        <h2>外观与交互</h2>
        <span className="field-label">界面主题</span>
        <SegmentGrid value={config.theme_mode ?? 'system'} options={themeOptions} onChange={(value) => void onSaveConfig({ theme_mode: value }).catch(() => {})} />
        <span className="field-label">概览鼠标配色</span>
        <div className="finish-choices" role="radiogroup" aria-label="概览鼠标配色">
          {MOUSE_FINISHES.map((f) => (
            <button
              key={f.id}
              type="button"
              role="radio"
              aria-checked={props.finish === f.id}
              className={props.finish === f.id ? 'finish-choice-card active' : 'finish-choice-card'}
              onClick={() => props.onChangeFinish(f.id)}
            >
              <span className="finish-swatch" style={{ background: f.swatch }} />
              {f.label}
            </button>
          ))}
        </div>
        <ToggleRow
          checked={config.show_hud_on_record}
          onChange={(value) => void onSaveConfig({ show_hud_on_record: value }).catch(() => {})}
          label="说话时显示悬浮提示条"
          description="按住语音键时在屏幕底部显示录音状态，松开完成后自动收起"
        />
      </section>
      <section className="surface-card">
        <h2>
          开发者与调试 {debugMode && <span className="pill warm">DEBUG ON</span>}
        </h2>
        <ToggleRow
          checked={debugMode}
          onChange={props.onToggleDebug}
          label="调试模式"
          description="面向开发与硬件测试：开启后显示按键矩阵检测、底层协议遥测、工程诊断台与运行日志（快捷键 ⌘⇧D）"
        />
        {debugMode && (
          <div className="overrides">
            <span className="field-label">工程覆盖参数</span>
            <div className="form-grid-2">
              <div className="field mono">
                <label htmlFor="ov-ble">BLE 设备地址锁定 (ble_address)</label>
                <input id="ov-ble" value={shown.ble_address} placeholder="留空自动发现 Kestrival Mouse" onChange={(e) => onOverridesDraft({ ...overridesDraft, ble_address: e.target.value })} />
              </div>
              <div className="field mono span-2">
                <label htmlFor="ov-dir">录音与转写目录 (recordings_dir)</label>
                <input id="ov-dir" value={shown.recordings_dir} onChange={(e) => onOverridesDraft({ ...overridesDraft, recordings_dir: e.target.value })} />
              </div>
            </div>
            {dirty && (
              <div className="inline-status-row">
                <span>工程覆盖参数有未保存更改</span>
                <button type="button" className="btn primary" disabled={saving} onClick={saveOverrides}>
                  保存覆盖参数
                </button>
              </div>
            )}
          </div>
        )}
      </section>
    </div>
  );
}
