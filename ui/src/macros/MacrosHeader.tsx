// The page header: the title and how to speak a macro (SW2 wording in debug mode), with the
// reset and the new-macro buttons.
import type { Ref } from 'react';

export function MacrosHeader({
  debugMode,
  onResetDefaults,
  onNew,
  newButtonRef,
}: {
  debugMode: boolean;
  onResetDefaults: () => void;
  onNew: () => void;
  /** The new-macro button, which takes the focus back when a new macro's editor closes. */
  newButtonRef?: Ref<HTMLButtonElement>;
}) {
  return (
    <header className="page-header">
      <div>
        {debugMode ? (
          <>
            <span className="section-kicker">SW2 VOICE MACROS</span>
            <h1>SW2 语音宏与自定义</h1>
            <p>
              按住 <code className="inline-code">SW2</code> 可直接说出组合键（如{' '}
              <code className="inline-code">Command+回车</code>
              ）、连读指令或下方自定义宏。
            </p>
          </>
        ) : (
          <>
            <h1>语音指令</h1>
            <p>
              按住鼠标操作键说出指令即可执行对应操作，也支持直接说出组合键（如「Command+回车」）。
            </p>
          </>
        )}
      </div>
      <div className="page-actions">
        <button
          type="button"
          className="btn ghost"
          title="恢复默认内置指令"
          onClick={onResetDefaults}
        >
          恢复默认
        </button>
        <button type="button" className="btn primary" ref={newButtonRef} onClick={onNew}>
          新建指令
        </button>
      </div>
    </header>
  );
}
