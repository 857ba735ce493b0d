// The quick settings: the HUD switch, voice macros on or off with their count, and examples.
import type { AppSnapshot } from '../api/types';
import { ToggleRow } from '../theme';
import { macroChips } from './overviewModel';
import type { UserOverviewProps } from './UserOverview';

export function UserQuickCard({
  snap,
  ...props
}: Pick<UserOverviewProps, 'onPatchConfig' | 'onNavigate'> & { snap: AppSnapshot }) {
  const macrosOn = snap.config.voice_macros_enabled;
  const enabled = snap.config.voice_macros.filter((m) => m.enabled).length;
  const chips = macroChips(snap);
  return (
    <section className="surface-card user-quick-card" aria-label="语音快捷设置">
      <ToggleRow
        checked={snap.config.show_hud_on_record}
        onChange={(on) => props.onPatchConfig({ show_hud_on_record: on })}
        label="悬浮提示条"
      />
      <div className="user-macro-row">
        <button
          type="button"
          className="link-button"
          aria-label="管理语音指令"
          onClick={() => props.onNavigate('macros')}
        >
          语音指令
        </button>
        <span className="user-macro-count">{macrosOn ? `${enabled} 条已启用` : '已关闭'}</span>
        <button
          type="button"
          role="switch"
          aria-checked={macrosOn}
          aria-label="启用语音指令"
          className={macrosOn ? 'switch-track on' : 'switch-track'}
          onClick={() => props.onPatchConfig({ voice_macros_enabled: !macrosOn })}
        >
          <span className="switch-thumb" />
        </button>
      </div>
      {chips.length > 0 && (
        <div className="user-macro-chips" aria-label="语音指令示例">
          {chips.map((chip, i) => (
            <span key={i} className="macro-chip">
              {chip}
            </span>
          ))}
        </div>
      )}
    </section>
  );
}
