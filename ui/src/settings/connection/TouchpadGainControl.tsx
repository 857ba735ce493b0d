import { useEffect, useState } from 'react';
import { api } from '../../api';
import { errorText } from '../../app/errorText';
import { gainText } from './firmwareModel';

/**
 * Reads the mouse's pointer gain and applies a new one; the parent rebuilds it per address.
 * `onRead` tells whether the control shows the gain read (false while reading, after a failure
 * and when it goes away).
 */
export function TouchpadGainControl({
  address,
  onRead,
}: {
  address: string;
  onRead?: (read: boolean) => void;
}) {
  const gain = useTouchpadGain(address, onRead);
  const { reported, slider, error, reread } = gain;
  if (error != null)
    return (
      <div className="inline-status-row">
        <span role="alert" className="status-text warm">
          {error}
        </span>
        <button type="button" className="btn sm" onClick={reread}>
          重新读取
        </button>
      </div>
    );
  if (reported == null || slider == null)
    return (
      <p role="status" className="status-text">
        正在读取鼠标设置…
      </p>
    );
  return <GainSlider gain={gain} reported={reported} slider={slider} />;
}

/** The gain read: the slider, its value, the apply button and the mouse's current gain. */
function GainSlider({
  gain,
  reported,
  slider,
}: {
  gain: TouchpadGain;
  reported: number;
  slider: number;
}) {
  const { busy, setSlider, apply } = gain;
  return (
    <div className="gain-control">
      <p className="sub-text">1× 为原始速度。调高倍率，同样的滑动距离可以让光标移得更远。</p>
      <div className="gain-row">
        <input
          type="range"
          min={1}
          max={8}
          step={1}
          value={slider}
          aria-label="触控板指针倍率"
          aria-valuetext={`${gainText(slider)} 倍`}
          onChange={(e) => setSlider(Number(e.target.value))}
        />
        <span className="gain-value">{gainText(slider)}×</span>
        <button
          type="button"
          className="btn sm primary"
          disabled={busy || slider === reported}
          onClick={() => void apply()}
        >
          {busy ? '正在保存…' : '应用到鼠标'}
        </button>
      </div>
      <p className="status-text">鼠标当前倍率 {gainText(reported)}×</p>
    </div>
  );
}

type TouchpadGain = ReturnType<typeof useTouchpadGain>;

/** The gain as the mouse reported it, the slider's choice, and the read, re-read and apply. */
function useTouchpadGain(address: string, onRead?: (read: boolean) => void) {
  const [reported, setReported] = useState<number | null>(null);
  const [slider, setSlider] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readCount, setReadCount] = useState(0);
  const reread = () => {
    setError(null);
    setReadCount((n) => n + 1);
  };
  const read = error == null && reported != null && slider != null;
  useEffect(() => {
    onRead?.(read);
  }, [onRead, read]);
  useEffect(() => () => onRead?.(false), [onRead]);

  useEffect(() => {
    let gone = false;
    api.touchpadGain(address, null).then(
      (gain) => {
        if (gone) return;
        setReported(gain);
        setSlider(gain);
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => void (gone = true);
  }, [address, readCount]);

  const apply = async () => {
    if (busy || slider == null) return;
    setBusy(true);
    try {
      const gain = await api.touchpadGain(address, slider);
      setReported(gain);
      setSlider(gain);
    } catch (e) {
      setReported(null);
      setSlider(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return { reported, slider, setSlider, busy, error, reread, apply };
}
