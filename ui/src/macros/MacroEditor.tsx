// The working copy of one macro: name, trigger text, steps with key capture.
import { useEffect, useId } from 'react';
import type { KeyModifier, MacroStep, VoiceMacro } from '../api/types';
import { useLatest } from '../app/hooks';
import { HOST_KEY_LABELS } from '../app/keyLabels';
import { captureKeyPress, delayMs, KEY_CHOICES } from './macroLogic';

export interface MacroEditorProps {
  draft: VoiceMacro;
  triggerText: string;
  debugMode: boolean;
  saving: boolean;
  capturing: number | null;
  onDraft: (draft: VoiceMacro) => void;
  onTriggerText: (text: string) => void;
  onCapture: (index: number | null) => void;
  onSave: () => void;
  onCancel: () => void;
}

const newSteps: readonly { label: string; step: () => MacroStep }[] = [
  { label: '+ 打开应用', step: () => ({ type: 'open_app', app: '' }) },
  { label: '+ 快捷键', step: () => ({ type: 'key_combo', modifiers: ['cmd'], key: 'enter' }) },
  { label: '+ 输入文字', step: () => ({ type: 'type_text', text: '' }) },
  { label: '+ 等待', step: () => ({ type: 'delay', ms: 220 }) },
];

/**
 * Takes every key press in the window while a row captures; any mouse press stops it. The
 * listeners stay for the whole capture and call the latest callbacks.
 */
function useKeyCapture(
  capturing: number | null,
  onCombo: (modifiers: KeyModifier[], key: string) => void,
  stop: () => void,
) {
  const latest = useLatest({ onCombo, stop });
  const active = capturing !== null;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const outcome = captureKeyPress(event);
      if (outcome.kind === 'cancel') latest.current.stop();
      else if (outcome.kind === 'combo') latest.current.onCombo(outcome.modifiers, outcome.key);
    };
    window.addEventListener('keydown', onKey, true);
    // The capture button's own click toggles; every other press ends the capture.
    const onMouse = (event: MouseEvent) => {
      if (!(event.target instanceof Element && event.target.closest('[data-key-capture]')))
        latest.current.stop();
    };
    window.addEventListener('mousedown', onMouse, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouse, true);
    };
  }, [active, latest]);
}

export function MacroEditor(props: MacroEditorProps) {
  const { draft, debugMode, capturing, onDraft, onCapture } = props;
  const id = useId();
  const setStep = (index: number, step: MacroStep) =>
    onDraft({ ...draft, steps: draft.steps.map((s, i) => (i === index ? step : s)) });
  const move = (index: number, by: number) => {
    const steps = [...draft.steps];
    [steps[index], steps[index + by]] = [steps[index + by], steps[index]];
    onDraft({ ...draft, steps });
  };
  useKeyCapture(
    capturing,
    (modifiers, key) => {
      const step = capturing !== null ? draft.steps[capturing] : undefined;
      if (step?.type === 'key_combo' && capturing !== null)
        setStep(capturing, { ...step, modifiers, key });
      onCapture(null);
    },
    () => onCapture(null),
  );

  return (
    <div className="macro-editor">
      <MacroNameFields id={id} {...props} />
      <div className="macro-steps">
        <div className="macro-steps-head">
          <span className="field-label">执行动作</span>
          {newSteps.map((add) => (
            <button
              key={add.label}
              type="button"
              className="btn sm ghost"
              onClick={() => onDraft({ ...draft, steps: [...draft.steps, add.step()] })}
            >
              {add.label}
            </button>
          ))}
        </div>
        {draft.steps.map((step, index) => (
          <StepRow
            key={index}
            id={id}
            step={step}
            index={index}
            last={index === draft.steps.length - 1}
            debugMode={debugMode}
            capturing={capturing}
            onStep={(s) => setStep(index, s)}
            onMove={(by) => move(index, by)}
            onRemove={() => onDraft({ ...draft, steps: draft.steps.filter((_, i) => i !== index) })}
            onCapture={onCapture}
          />
        ))}
      </div>
      <EditorFoot {...props} />
    </div>
  );
}

/** The macro's name and its trigger words. */
function MacroNameFields({
  id,
  draft,
  triggerText,
  onDraft,
  onTriggerText,
}: MacroEditorProps & { id: string }) {
  return (
    <div className="form-grid-2">
      <div className="field">
        <label htmlFor={`${id}-name`}>名称</label>
        <input
          id={`${id}-name`}
          value={draft.name}
          placeholder="例如：打开飞书、发送消息"
          onChange={(e) => onDraft({ ...draft, name: e.target.value })}
        />
      </div>
      <div className="field">
        <label htmlFor={`${id}-triggers`}>
          语音触发词（多个用逗号分隔，支持 {'{app}'} 动态词）
        </label>
        <input
          id={`${id}-triggers`}
          value={triggerText}
          placeholder="复制，拷贝"
          onChange={(e) => onTriggerText(e.target.value)}
        />
      </div>
    </div>
  );
}

/** One step: its number, its controls, and its move up, move down and remove. */
function StepRow({
  id,
  step,
  index,
  last,
  debugMode,
  capturing,
  onStep,
  onMove,
  onRemove,
  onCapture,
}: {
  /** The editor's id, which the step's ids extend. */
  id: string;
  step: MacroStep;
  index: number;
  last: boolean;
  debugMode: boolean;
  capturing: number | null;
  onStep: (step: MacroStep) => void;
  onMove: (by: number) => void;
  onRemove: () => void;
  onCapture: (index: number | null) => void;
}) {
  return (
    <div className="macro-step-row" role="group" aria-label={`步骤 ${index + 1}`}>
      <span className="macro-step-number" id={`${id}-step-${index}`}>
        {index + 1}
      </span>
      <StepControls
        step={step}
        index={index}
        stepLabel={`${id}-step-${index}`}
        debugMode={debugMode}
        capturing={capturing === index}
        onStep={onStep}
        onCapture={onCapture}
      />
      <button
        type="button"
        className="btn sm ghost"
        disabled={index === 0}
        onClick={() => onMove(-1)}
      >
        上移
      </button>
      <button type="button" className="btn sm ghost" disabled={last} onClick={() => onMove(1)}>
        下移
      </button>
      <button type="button" className="btn sm subtle-danger" onClick={onRemove}>
        移除步骤
      </button>
    </div>
  );
}

/** When the macro takes effect, and the cancel and save buttons. */
function EditorFoot({ debugMode, saving, onSave, onCancel }: MacroEditorProps) {
  return (
    <div className="macro-editor-foot">
      <span className="setting-toggle-desc">
        {debugMode ? '保存后即可通过 SW2 语音触发' : '保存后按住鼠标操作键说出触发词即可生效'}
      </span>
      <button type="button" className="btn ghost" onClick={onCancel}>
        取消
      </button>
      <button type="button" className="btn primary" disabled={saving} onClick={onSave}>
        {saving ? '保存中…' : '保存'}
      </button>
    </div>
  );
}

interface StepControlsProps {
  step: MacroStep;
  index: number;
  /** The id of the row's number, which with the row's tag names its fields. */
  stepLabel: string;
  debugMode: boolean;
  capturing: boolean;
  onStep: (step: MacroStep) => void;
  onCapture: (index: number | null) => void;
}

function StepControls({
  step,
  index,
  stepLabel,
  debugMode,
  capturing,
  onStep,
  onCapture,
}: StepControlsProps) {
  const tagId = `${stepLabel}-tag`;
  const named = { 'aria-labelledby': `${stepLabel} ${tagId}` };
  switch (step.type) {
    case 'key_combo':
      return (
        <KeyComboControls
          step={step}
          index={index}
          debugMode={debugMode}
          capturing={capturing}
          onStep={onStep}
          onCapture={onCapture}
        />
      );
    case 'open_app':
      return (
        <span className="macro-step-controls">
          <span className={`pill neutral macro-step-kind kind-${step.type}`} id={tagId}>
            打开应用
          </span>
          <input
            {...named}
            value={step.app}
            placeholder="输入应用名称或路径，例如：微信、VS Code 或 {app}"
            onChange={(e) => onStep({ ...step, app: e.target.value })}
          />
        </span>
      );
    case 'type_text':
      return (
        <span className="macro-step-controls">
          <span className={`pill neutral macro-step-kind kind-${step.type}`} id={tagId}>
            输入文字
          </span>
          <input
            {...named}
            value={step.text}
            placeholder="例如：微信 或 {app}"
            onChange={(e) => onStep({ ...step, text: e.target.value })}
          />
        </span>
      );
    case 'delay':
      return (
        <span className="macro-step-controls">
          <span className={`pill neutral macro-step-kind kind-${step.type}`} id={tagId}>
            等待
          </span>
          <input
            {...named}
            type="number"
            min={10}
            max={10000}
            step={20}
            value={step.ms}
            onChange={(e) => onStep({ ...step, ms: delayMs(e.target.value) })}
          />
          <span>ms</span>
        </span>
      );
  }
}

type KeyComboStep = Extract<MacroStep, { type: 'key_combo' }>;

/** A key combination: its capture from the keyboard, its modifier pills and its key. */
function KeyComboControls({
  step,
  index,
  debugMode,
  capturing,
  onStep,
  onCapture,
}: Omit<StepControlsProps, 'step' | 'stepLabel'> & { step: KeyComboStep }) {
  const key = step.key.toLowerCase();
  const known = KEY_CHOICES.some((c) => c.value === key);
  const toggle = (m: KeyModifier) =>
    onStep({
      ...step,
      modifiers: step.modifiers.includes(m)
        ? step.modifiers.filter((x) => x !== m)
        : [...step.modifiers, m],
    });
  return (
    <span className="macro-step-controls">
      <button
        type="button"
        className={capturing ? 'btn sm primary' : 'btn sm'}
        title="点击后直接按下键盘组合键即可录入"
        data-key-capture=""
        onClick={() => onCapture(capturing ? null : index)}
      >
        {capturing ? '请按下组合键…' : '按键盘录入'}
      </button>
      {HOST_KEY_LABELS.pills.map((pill) => (
        <button
          key={pill.value}
          type="button"
          className={step.modifiers.includes(pill.value) ? 'filter-pill active' : 'filter-pill'}
          aria-pressed={step.modifiers.includes(pill.value)}
          onClick={() => toggle(pill.value)}
        >
          {pill.label}
        </button>
      ))}
      <select
        aria-label="按键"
        value={known ? key : step.key}
        onChange={(e) => e.target.value !== step.key && onStep({ ...step, key: e.target.value })}
      >
        {!known && <option value={step.key}>{step.key}</option>}
        {KEY_CHOICES.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      {debugMode && (
        <input
          className="macro-key-free"
          placeholder="key"
          value={step.key}
          onChange={(e) => onStep({ ...step, key: e.target.value })}
        />
      )}
    </span>
  );
}
