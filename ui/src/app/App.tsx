import { useEffect, useState } from 'react';
import { api, subscribe, type Unsubscribe } from '../api';
import type { AppSnapshot } from '../api/types';
import { useResolvedTheme } from '../theme';

const statusWords: Record<string, string> = {
  disconnected: '未连接',
  connecting: '正在连接',
  connected: '已连接',
  recording: '正在录音',
  ota: '固件升级中',
  checking: '正在检查固件',
};

/** The main window's frame: it keeps the latest snapshot and follows the theme setting. */
export default function App() {
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  useResolvedTheme(snapshot?.config.theme_mode ?? 'system');

  useEffect(() => {
    let gone = false;
    let unsubscribe: Unsubscribe | null = null;
    void subscribe('kestrival:snapshot', (next) => {
      if (!gone) setSnapshot(next);
    }).then((stop) => (gone ? stop() : (unsubscribe = stop)));
    api.getSnapshot().then(
      (next) => !gone && setSnapshot(next),
      () => {},
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, []);

  const status = snapshot?.connection_status;
  return (
    <div className="app-shell">
      <nav className="sidebar" aria-label="导航">
        <span className="section-kicker">Kestrival</span>
      </nav>
      <main className="main-viewport">
        <div className="main-scroll-layer">
          <div className="main-container">
            <section className="surface-card">
              <h1 className="page-title">Kestrival 智能语音鼠标</h1>
              <p className="page-subtitle">
                <span className={`status-dot ${status ?? ''}`} /> {status ? (statusWords[status] ?? status) : ''}
                {snapshot?.device && <span className="device-name"> · {snapshot.device.name}</span>}
              </p>
            </section>
          </div>
        </div>
      </main>
    </div>
  );
}
