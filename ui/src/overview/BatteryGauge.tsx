/** A small battery drawing filled to the percentage. */
export function BatteryGauge({ percent, warm }: { percent: number; warm: boolean }) {
  const fill = Math.max(0, Math.min(100, percent)) / 100;
  return (
    <svg
      className={warm ? 'battery-gauge warm' : 'battery-gauge'}
      width="26"
      height="13"
      viewBox="0 0 26 13"
      aria-hidden="true"
    >
      <rect
        x="0.75"
        y="0.75"
        width="21.5"
        height="11.5"
        rx="3"
        fill="none"
        stroke="currentColor"
        strokeOpacity="0.55"
        strokeWidth="1.2"
      />
      <rect x="23.2" y="4" width="2" height="5" rx="1" fill="currentColor" fillOpacity="0.55" />
      <rect x="2.5" y="2.5" width={18 * fill} height="8" rx="1.6" fill="currentColor" />
    </svg>
  );
}
