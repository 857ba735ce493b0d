// The first card: WeChat dictation, or the text delivery mode with the native input method.
import type { AppConfig, AppSnapshot } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { SegmentGrid, ToggleRow } from '../../theme';
import { imeStatusText, INJECTION_CHOICES } from './voiceModel';
import { WechatSection } from './WechatSection';

export function TextDeliveryCard({
  snap,
  config,
  debugMode,
  actions,
}: {
  snap: AppSnapshot;
  config: AppConfig;
  debugMode: boolean;
  actions: FrameActions;
}) {
  const wechat = config.wechat_dictation;
  const ime = snap.ime_status;
  return (
    <section className="surface-card">
      <ToggleRow
        checked={wechat}
        onChange={(on) => void actions.save({ wechat_dictation: on })}
        label="用微信输入法听写"
        description="按住 SW1，对着鼠标说话，松开后由微信输入法完成输入。"
      />
      {wechat ? (
        <WechatSection snap={snap} actions={actions} />
      ) : (
        <div className="sub-section">
          <span className="sub-label">文字上屏方式</span>
          <SegmentGrid
            columns={2}
            value={config.injection_mode}
            onChange={(value) => void actions.save({ injection_mode: value })}
            options={INJECTION_CHOICES.map((c) => ({
              value: c.value,
              label: debugMode && c.debugLabel ? c.debugLabel : c.label,
              hint: c.hint,
            }))}
          />
          {ime.supported && (
            <div className="inline-status-row">
              <span className="status-text">{debugMode ? ime.detail : imeStatusText(ime)}</span>
              {!ime.enabled && (
                <button
                  type="button"
                  className="btn sm"
                  onClick={() => void actions.enableNativeIme()}
                >
                  一键启用输入法
                </button>
              )}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
