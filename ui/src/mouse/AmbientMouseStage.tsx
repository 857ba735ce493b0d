// The full-window light field of debug mode with the top view of the mouse over it.
import { MouseTopView, type FocusPart } from './MouseTopView';
import type { PointerNorm } from './useMouseInput';
import { useStageLoop, type StageLoopProps } from './useStageLoop';

export interface AmbientMouseStageProps extends StageLoopProps {
  debugMode: boolean;
  focusPart: FocusPart;
  pointerNorm: PointerNorm;
}

export function AmbientMouseStage(props: AmbientMouseStageProps) {
  const { hostRef, canvasRef, ...parts } = useStageLoop(props);
  return (
    <div
      ref={hostRef}
      className={props.isOverview ? 'ambient-stage is-overview' : 'ambient-stage'}
      aria-hidden="true"
    >
      <canvas ref={canvasRef} className="ambient-canvas" />
      <div className="ambient-mouse">
        <MouseTopView
          active={props.activeChannels}
          status={props.status}
          charging={props.usbCharging}
          focusPart={props.focusPart}
          debugMode={props.debugMode}
          pointer={props.pointerNorm}
          isOverview={props.isOverview}
          {...parts}
        />
      </div>
    </div>
  );
}
