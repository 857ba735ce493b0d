import { BootScreen } from './BootScreen';
import { CurrentPage } from './CurrentPage';
import { MainViewport } from './MainViewport';
import { Sidebar } from './Sidebar';
import { useMainWindow } from './useMainWindow';
import './main.css';

/** The main window: the boot screen until the first snapshot, then the frame and the current page. */
export default function App() {
  const win = useMainWindow();
  const { snapshot } = win.feed;
  if (!snapshot) return <BootScreen error={win.feed.bootError} onRetry={win.feed.retry} />;
  const { debugMode, ops } = win;
  return (
    <div className={`app-shell ${debugMode ? 'is-debug-mode' : 'is-user-mode'}`}>
      <Sidebar
        snap={snapshot}
        page={win.page}
        debugMode={debugMode}
        theme={win.theme}
        recordings={win.recordings.recordings}
        onNavigate={ops.navigate}
        onExitDebug={() => win.actions.toggleDebug(false)}
      />
      <MainViewport win={win} snapshot={snapshot}>
        <CurrentPage win={win} snapshot={snapshot} />
      </MainViewport>
    </div>
  );
}
