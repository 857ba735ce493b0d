// A browser-test page that mounts one of the main window's panels in a minimal stand-in frame:
// the preview mode's data, a save queue that applies patches in turn, notices in a strip.
import { StrictMode, useEffect, useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { api } from '../../src/api';
import type { AppSnapshot, RecordingItem } from '../../src/api/types';
import DebugDiagnosticsPanel from '../../src/diagnostics/DebugDiagnosticsPanel';
import HistoryPage from '../../src/history/HistoryPage';
import LogsPage from '../../src/logs/LogsPage';
import VoiceMacrosPanel from '../../src/macros/VoiceMacrosPanel';
import type { Finish } from '../../src/app/frameModel';
import type { PatchSource } from '../../src/app/saveQueue';
import GeneralSettingsTab from '../../src/settings/general/GeneralSettingsTab';
import type { OverridesDraft } from '../../src/settings/general/overrides';
import { useResolvedTheme } from '../../src/theme';
import '../../src/theme/styles.css';

const panel = new URLSearchParams(location.search).get('panel') ?? 'macros';

function Frame() {
  const [snap, setSnap] = useState<AppSnapshot | null>(null);
  const [recordings, setRecordings] = useState<RecordingItem[]>([]);
  const [notice, setNotice] = useState('');
  const [saving, setSaving] = useState(false);
  const [finish, setFinish] = useState<Finish>('black');
  const [draft, setDraft] = useState<OverridesDraft>({});
  useResolvedTheme(snap?.config.theme_mode ?? 'system');
  const reload = () => api.listRecordings().then(setRecordings);
  useEffect(() => {
    void api.getSnapshot().then(setSnap);
    void reload();
  }, []);
  if (!snap) return null;
  const notify = (tone: string, text: string) => setNotice(`${tone}: ${text}`);
  const save = async (patch: PatchSource, text?: string, onSuccess?: () => void) => {
    setSaving(true);
    try {
      setSnap(await api.patchConfig(typeof patch === 'function' ? patch(undefined) : patch));
      onSuccess?.();
      if (text) notify('ok', text);
    } catch (error) {
      notify('warm', `保存失败：${String(error)}`);
    } finally {
      setSaving(false);
    }
  };
  const pages: Record<string, () => ReactElement> = {
    macros: () => (
      <VoiceMacrosPanel
        config={snap.config}
        debugMode
        saving={saving}
        onSaveConfig={save}
        onResetDefaults={() =>
          void api
            .resetDefaultMacros()
            .then((s) => (setSnap(s), notify('ok', '已恢复默认语音指令')))
        }
        onNotify={notify}
      />
    ),
    general: () => (
      <GeneralSettingsTab
        snap={snap}
        config={snap.config}
        debugMode
        saving={saving}
        finish={finish}
        onChangeFinish={setFinish}
        onSave={save}
        onToggleDebug={() => {}}
        debugDraft={draft}
        setDebugDraft={setDraft}
        onNotify={notify}
      />
    ),
    history: () => (
      <HistoryPage
        snap={snap}
        recordings={recordings}
        onReloadRecordings={() => void reload()}
        onNotify={notify}
        onClearToast={() => setNotice('')}
      />
    ),
    logs: () => (
      <LogsPage
        snap={snap}
        onSnapshot={setSnap}
        onNotify={notify}
        onClearToast={() => setNotice('')}
        onNavigate={() => {}}
      />
    ),
    diagnostics: () => (
      <DebugDiagnosticsPanel
        snap={snap}
        recordings={recordings}
        onRefreshSnapshot={() => api.getSnapshot().then(setSnap)}
        onReconnect={async () => {}}
        onOpenLogs={() => {}}
        onNotify={notify}
      />
    ),
  };
  return (
    <div className="app-shell is-debug-mode">
      <nav className="sidebar" aria-label="导航" />
      <main className="main-viewport">
        <div className="main-scroll-layer">
          <div className="main-container">
            <div className="toast-strip" data-testid="notice">
              {notice}
            </div>
            {pages[panel]()}
          </div>
        </div>
      </main>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Frame />
  </StrictMode>,
);
