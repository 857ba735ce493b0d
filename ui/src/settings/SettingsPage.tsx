import { Suspense } from 'react';
import type { AppConfig, AppSnapshot, ModelProgress } from '../api/types';
import type { FrameActions } from '../app/frameActions';
import type { Drafts, Finish, SettingsTab } from '../app/frameModel';
import type { DraftUpdater } from '../app/frameState';
import type { DeviceTab } from '../app/useDeviceTab';
import { GeneralSettings } from '../app/panels';
import type { OverridesDraft } from './general/overrides';
import { ConnectionSettingsTab } from './connection/ConnectionSettingsTab';
import { VoiceSettingsTab } from './voice/VoiceSettingsTab';
import { rovingKeyDown, rovingTabIndex } from '../theme';

export interface SettingsPageProps {
  tab: SettingsTab;
  onTab: (tab: SettingsTab) => void;
  snap: AppSnapshot;
  config: AppConfig;
  drafts: Drafts;
  onDraft: DraftUpdater;
  debugMode: boolean;
  saving: boolean;
  finish: Finish;
  onChangeFinish: (finish: Finish) => void;
  actions: FrameActions;
  downloadingModel: boolean;
  modelProgress: ModelProgress | null;
  device: DeviceTab;
}

const TABS: readonly { id: SettingsTab; label: string }[] = [
  { id: 'voice', label: '语音与输入' },
  { id: 'device', label: '连接与固件' },
  { id: 'general', label: '通用与外观' },
];

export function SettingsPage(props: SettingsPageProps) {
  const { tab, debugMode } = props;
  return (
    <div className="settings-page">
      <header className="page-header">
        {debugMode && <span className="section-kicker">PREFERENCES &amp; SYSTEM</span>}
        <h1>设置</h1>
        <p>开关和选项自动保存。编辑模型、接口或设备参数后，点击对应的保存按钮。</p>
      </header>
      <SettingsTabBar tab={tab} onTab={props.onTab} />
      <SettingsTabPanel {...props} />
    </div>
  );
}

/** The three tabs, one tab stop among them, the arrow keys moving between them. */
function SettingsTabBar({ tab, onTab }: { tab: SettingsTab; onTab: (tab: SettingsTab) => void }) {
  return (
    <div
      className="settings-tabs"
      role="tablist"
      aria-label="设置分类"
      onKeyDown={rovingKeyDown('tab', (i) => onTab(TABS[i].id))}
    >
      {TABS.map((t, index) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          id={`settings-tab-${t.id}`}
          aria-selected={tab === t.id}
          aria-controls={tab === t.id ? `settings-panel-${t.id}` : undefined}
          tabIndex={rovingTabIndex(
            index,
            TABS.findIndex((x) => x.id === tab),
          )}
          className={tab === t.id ? 'settings-tab active' : 'settings-tab'}
          onClick={() => onTab(t.id)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

/** The chosen tab's settings. */
function SettingsTabPanel(props: SettingsPageProps) {
  const { tab, debugMode } = props;
  const setDebugDraft = (update: (draft: OverridesDraft) => OverridesDraft) =>
    props.onDraft('debug', update);
  // No tab stop of its own: Tab goes from the tab to the panel's first control, and a ring round
  // a panel taller than the page area could never show whole.
  return (
    <div
      className="settings-tab-panel"
      role="tabpanel"
      id={`settings-panel-${tab}`}
      aria-labelledby={`settings-tab-${tab}`}
    >
      {tab === 'voice' && (
        <VoiceSettingsTab
          snap={props.snap}
          config={props.config}
          drafts={props.drafts}
          onDraft={props.onDraft}
          debugMode={debugMode}
          saving={props.saving}
          actions={props.actions}
          downloadingModel={props.downloadingModel}
          modelProgress={props.modelProgress}
        />
      )}
      {tab === 'device' && (
        <ConnectionSettingsTab
          snap={props.snap}
          debugMode={debugMode}
          saving={props.saving}
          actions={props.actions}
          device={props.device}
        />
      )}
      {tab === 'general' && (
        <Suspense fallback={null}>
          <GeneralSettings
            snap={props.snap}
            config={props.config}
            debugMode={debugMode}
            saving={props.saving}
            finish={props.finish}
            onChangeFinish={props.onChangeFinish}
            onSave={props.actions.save}
            onToggleDebug={props.actions.toggleDebug}
            debugDraft={props.drafts.debug}
            setDebugDraft={setDebugDraft}
            onNotify={props.actions.notify}
          />
        </Suspense>
      )}
    </div>
  );
}
