// The settings tab "通用与外观": theme, mouse finish, HUD switch, debug mode and its overrides.
import { Monitor, Moon, Sun } from 'lucide-react';
import type { AppConfig, AppSnapshot, ThemeMode } from '../../api/types';
import type { Finish } from '../../app/frameModel';
import { HOST_KEY_LABELS } from '../../app/keyLabels';
import type { SaveFn } from '../../app/saveQueue';
import { FinishPicker } from '../../overview/FinishPicker';
import { SegmentGrid, ToggleRow, type SegmentOption } from '../../theme';
import { overridesDirty, overridesPatch, shownOverrides, type OverridesDraft } from './overrides';

const themeOptions: readonly SegmentOption<ThemeMode>[] = [
  { value: 'system', label: '跟随系统', hint: '自动匹配 macOS 外观', icon: <Monitor size={16} /> },
  { value: 'dark', label: '深色模式', hint: '低眩光深色界面', icon: <Moon size={16} /> },
  { value: 'light', label: '浅色模式', hint: '清爽浅色界面', icon: <Sun size={16} /> },
];

export interface GeneralSettingsTabProps {
  snap: AppSnapshot;
  /** The configuration under the drafts. */
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  finish: Finish;
  onChangeFinish: (finish: Finish) => void;
  onSave: SaveFn;
  onToggleDebug: (on: boolean) => void;
  debugDraft: OverridesDraft;
  setDebugDraft: (update: (draft: OverridesDraft) => OverridesDraft) => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
}

export default function GeneralSettingsTab(props: GeneralSettingsTabProps) {
  return (
    <div className="view-stack">
      <LookCard {...props} />
      <DeveloperCard {...props} />
    </div>
  );
}

/** The theme, the overview's mouse finish and the HUD switch. */
function LookCard({ config, finish, onChangeFinish, onSave }: GeneralSettingsTabProps) {
  return (
    <section className="surface-card">
      <div className="card-head">
        <h2>外观与交互</h2>
      </div>
      <span className="field-label">界面主题</span>
      <SegmentGrid
        value={config.theme_mode ?? 'system'}
        options={themeOptions}
        onChange={(value) => void onSave({ theme_mode: value })}
      />
      <span className="field-label">概览鼠标配色</span>
      <FinishPicker finish={finish} onChange={onChangeFinish} label="概览鼠标配色" look="cards" />
      <ToggleRow
        checked={config.show_hud_on_record}
        onChange={(value) => void onSave({ show_hud_on_record: value })}
        label="说话时显示悬浮提示条"
        description="按住语音键时在屏幕底部显示录音状态，松开完成后自动收起"
      />
    </section>
  );
}

/** The debug-mode switch and, in debug mode, the engineering overrides. */
function DeveloperCard(props: GeneralSettingsTabProps) {
  const { debugMode } = props;
  return (
    <section className="surface-card">
      <div className="card-head">
        <h2>开发者与调试 {debugMode && <span className="pill warm">DEBUG ON</span>}</h2>
      </div>
      <ToggleRow
        checked={debugMode}
        onChange={props.onToggleDebug}
        label="调试模式"
        description={`面向开发与硬件测试：开启后显示按键矩阵检测、底层协议遥测、工程诊断台与运行日志（快捷键 ${HOST_KEY_LABELS.debugShortcut}）`}
      />
      {debugMode && <OverridesFields {...props} />}
    </section>
  );
}

/** The engineering overrides, kept in a draft until their save button is pressed. */
function OverridesFields({
  config,
  saving,
  onSave,
  debugDraft,
  setDebugDraft,
}: GeneralSettingsTabProps) {
  const shown = shownOverrides(config, debugDraft);
  const dirty = overridesDirty(config, debugDraft);
  const saveOverrides = () => {
    const sent = debugDraft;
    // A draft edited again while the save ran stays.
    void onSave(overridesPatch(config, sent), '工程覆盖参数已保存', () =>
      setDebugDraft((current) => (current === sent ? {} : current)),
    );
  };
  return (
    <div className="overrides">
      <span className="field-label">工程覆盖参数</span>
      <div className="form-grid-2">
        <div className="field mono">
          <label htmlFor="ov-ble">BLE 设备地址锁定 (ble_address)</label>
          <input
            id="ov-ble"
            value={shown.ble_address}
            placeholder="留空自动发现 Kestrival Mouse"
            onChange={(e) => setDebugDraft((d) => ({ ...d, ble_address: e.target.value }))}
          />
        </div>
        <div className="field mono span-2">
          <label htmlFor="ov-dir">录音与转写目录 (recordings_dir)</label>
          <input
            id="ov-dir"
            value={shown.recordings_dir}
            onChange={(e) => setDebugDraft((d) => ({ ...d, recordings_dir: e.target.value }))}
          />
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
  );
}
