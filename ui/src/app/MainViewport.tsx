import type { ReactNode } from 'react';
import type { AppSnapshot } from '../api/types';
import { AmbientMouseStage } from '../mouse/AmbientMouseStage';
import { stageAudioLevel } from '../mouse/mouseModel';
import { overviewMarks } from './frameModel';
import { RefreshNote } from './RefreshNote';
import { ToastStrip } from './Toast';
import { liveOr } from './liveHud';
import type { MainWindow } from './useMainWindow';

/**
 * The page area: in debug mode the input visualisation under everything, then the notice band
 * and under it the scroll layer with a failed refresh's note above the page.
 */
export function MainViewport({
  win,
  snapshot,
  children,
}: {
  win: MainWindow;
  snapshot: AppSnapshot;
  children: ReactNode;
}) {
  const { debugMode, mouse } = win;
  const isOverview = win.page === 'overview';
  const marks = overviewMarks(win.page, debugMode);
  return (
    <main className={debugMode && isOverview ? 'main-viewport is-canvas' : 'main-viewport'}>
      {debugMode && (
        <AmbientMouseStage
          status={snapshot.connection_status}
          usbCharging={snapshot.mouse_status?.usb_charging ?? false}
          readAudioLevel={() =>
            stageAudioLevel(
              mouse.recording,
              liveOr(win.feed.liveHud, snapshot.hud),
              mouse.activeChannels,
            )
          }
          resolvedTheme={win.theme}
          isOverview={isOverview}
          debugMode={debugMode}
          focusPart={win.frame.focusPart}
          activeChannels={mouse.activeChannels}
          scrollImpulse={mouse.scrollImpulse}
          scrollTick={mouse.scrollTick}
          pointerNorm={mouse.pointerNorm}
          pulsesRef={mouse.pulsesRef}
        />
      )}
      <ToastStrip
        className={`toast-band${marks}`}
        toast={win.toasts.toast}
        onClose={win.toasts.clearToast}
      />
      <div className={`main-scroll-layer${marks}`}>
        <div className={`main-container${marks}`}>
          <RefreshNote error={win.feed.refreshError} />
          {children}
        </div>
      </div>
    </main>
  );
}
