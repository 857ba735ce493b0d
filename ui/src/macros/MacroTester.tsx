// Debug-mode tool: how a spoken sentence would match, optionally running the macro.
import { useState } from 'react';
import { api } from '../api';
import type { MacroTestResult } from '../api/types';
import { errorText } from '../app/errorText';
import { formatStepChip } from './macroLogic';

export function MacroTester({
  onNotify,
}: {
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
}) {
  const [sentence, setSentence] = useState('Command+回车');
  const [result, setResult] = useState<MacroTestResult | null>(null);
  const [busy, setBusy] = useState(false);
  const blocked = busy || sentence.trim() === '';

  const run = async (execute: boolean) => {
    if (blocked) return;
    setBusy(true);
    try {
      const answer = await api.testVoiceMacroUtterance(sentence.trim(), execute);
      setResult(answer);
      if (execute) onNotify(answer.executed ? 'ok' : 'warm', answer.message);
    } catch (error) {
      onNotify('warm', `测试失败：${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="macro-tester">
      <div className="macro-tester-head">
        <strong>语音指令匹配测试器（调试工具）</strong>
        <span className="setting-toggle-desc">例：Command+回车、全选删除、打开微信</span>
      </div>
      <div className="macro-tester-row">
        <input
          aria-label="模拟语音文本"
          value={sentence}
          placeholder="输入模拟语音文本…"
          onChange={(e) => setSentence(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void run(false)}
        />
        <button type="button" className="btn sm" disabled={blocked} onClick={() => void run(false)}>
          测试匹配
        </button>
        <button
          type="button"
          className="btn sm primary"
          disabled={blocked}
          onClick={() => void run(true)}
        >
          匹配并执行
        </button>
      </div>
      {result && (
        <div
          className={result.matched ? 'macro-test-result ok' : 'macro-test-result warm'}
          role="status"
        >
          <div>{result.message}</div>
          <div className="copyable">
            {`matched=${result.matched} · executed=${result.executed} · id=${result.macro_id ?? 'null'} · trigger=${result.matched_trigger ?? 'null'} · steps=${result.resolved_steps.length}`}
          </div>
          {result.resolved_steps.length > 0 && (
            <div>{result.resolved_steps.map((step) => formatStepChip(step)).join(' → ')}</div>
          )}
        </div>
      )}
    </div>
  );
}
