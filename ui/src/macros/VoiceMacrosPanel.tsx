// The voice-macro page: the list of the configuration's macros, its editor and the match tester.
import './macros.css';
import { X } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { api } from '../api';
import type { ReactNode } from 'react';
import type { AppConfig, VoiceMacro } from '../api/types';
import type { PatchSource } from '../app/saveQueue';
import { ToggleRow } from '../theme';
import { errorText } from '../app/errorText';
import { MacroEditor } from './MacroEditor';
import {
  formatStepChip,
  isBuiltin,
  isDynamic,
  joinTriggers,
  macroFromTemplate,
  macroName,
  parseTriggers,
  visibleMacros,
  withSavedMacro,
  type MacroFilter,
  type TemplateKind,
} from './macroLogic';
import { MacroTester } from './MacroTester';
import { useEscapeToClose } from './useEscapeToClose';

export { formatStepChip };

export type NoticeTone = 'ok' | 'warm';

export interface VoiceMacrosPanelProps {
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  onSaveConfig: (patch: PatchSource, successText?: string) => Promise<unknown>;
  onResetDefaults: () => void;
  onNotify: (tone: NoticeTone, text: string) => void;
}

const templates: readonly { kind: TemplateKind; label: string }[] = [
  { kind: 'shortcut', label: '快捷键组合' },
  { kind: 'app', label: '打开应用' },
  { kind: 'text', label: '快捷短语' },
];

interface Editing {
  draft: VoiceMacro;
  isNew: boolean;
  triggerText: string;
}

export default function VoiceMacrosPanel({ config, debugMode, saving, onSaveConfig, onResetDefaults, onNotify }: VoiceMacrosPanelProps) {
  const macros = config.voice_macros ?? [];
  const [editing, setEditing] = useState<Editing | null>(null);
  const [templateBar, setTemplateBar] = useState(false);
  const [capturing, setCapturing] = useState<number | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [filter, setFilter] = useState<MacroFilter>('all');
  const [search, setSearch] = useState('');
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(armTimer.current), []);

  const open = (draft: VoiceMacro, isNew: boolean) => {
    setEditing({ draft, isNew, triggerText: joinTriggers(draft.triggers) });
    setTemplateBar(false);
    setCapturing(null);
  };
  const close = () => {
    setEditing(null);
    setCapturing(null);
  };
  useEscapeToClose(editing !== null, close);
  const openTemplate = (kind: TemplateKind) => open(macroFromTemplate(kind, Date.now()), true);

  // Every save of the page settles: a refused one was already shown by the frame ("保存失败：…").
  const persist = (patch: PatchSource, successText?: string) => onSaveConfig(patch, successText).catch(() => {});
  // A list change applies to the list as it is when its save is sent, so quick changes queued
  // one behind the other all stay.
  const saveList = (edit: (list: VoiceMacro[]) => VoiceMacro[], successText?: string) =>
    persist((latest) => ({ voice_macros: edit(latest?.voice_macros ?? macros) }), successText);

  const save = async () => {
    if (!editing) return;
    const triggers = parseTriggers(editing.triggerText);
    if (triggers.length === 0) {
      onNotify('warm', '请至少填写一个语音触发词');
      return;
    }
    const macro = { ...editing.draft, triggers, name: macroName(editing.draft.name, triggers) };
    const text = editing.isNew ? `已添加「${macro.name}」` : `已保存「${macro.name}」`;
    const isNew = editing.isNew;
    await saveList((list) => withSavedMacro(list, macro, isNew), text);
    close();
  };

  // The switch's new state is the one the user saw flipped, whatever answers arrive meanwhile.
  const toggleEnabled = (macro: VoiceMacro) => {
    const enabled = !macro.enabled;
    void saveList((list) => list.map((m) => (m.id === macro.id ? { ...m, enabled } : m)));
  };

  const run = (macro: VoiceMacro) =>
    api.executeVoiceMacro(macro.id).then(
      (message) => onNotify('ok', message),
      (error: unknown) => onNotify('warm', `执行失败：${errorText(error)}`),
    );

  const remove = (macro: VoiceMacro) => {
    clearTimeout(armTimer.current);
    if (armed !== macro.id) {
      setArmed(macro.id);
      armTimer.current = setTimeout(() => setArmed(null), 3000);
      return;
    }
    setArmed(null);
    if (editing?.draft.id === macro.id && !editing.isNew) close();
    void saveList((list) => list.filter((m) => m.id !== macro.id), '已删除指令');
  };

  const visible = visibleMacros(macros, filter, search);
  const customCount = macros.filter((m) => !isBuiltin(m)).length;
  const editorProps = editing && {
    draft: editing.draft,
    triggerText: editing.triggerText,
    debugMode,
    saving,
    capturing,
    onDraft: (draft: VoiceMacro) => setEditing({ ...editing, draft }),
    onTriggerText: (triggerText: string) => setEditing({ ...editing, triggerText }),
    onCapture: setCapturing,
    onSave: () => void save(),
    onCancel: close,
  };

  return (
    <div className="view-stack macros-page">
      <header className="page-header">
        <div>
          {debugMode ? (
            <>
              <span className="section-kicker">SW2 VOICE MACROS</span>
              <h1>SW2 语音宏与自定义</h1>
              <p>
                按住 <code className="inline-code">SW2</code> 可直接说出组合键（如 <code className="inline-code">Command+回车</code>
                ）、连读指令或下方自定义宏。
              </p>
            </>
          ) : (
            <>
              <h1>语音指令</h1>
              <p>按住鼠标操作键说出指令即可执行对应操作，也支持直接说出组合键（如「Command+回车」）。</p>
            </>
          )}
        </div>
        <div className="page-actions">
          <button type="button" className="btn ghost" title="恢复默认内置指令" onClick={onResetDefaults}>
            恢复默认
          </button>
          <button type="button" className="btn primary" onClick={() => setTemplateBar(!templateBar)}>
            新建指令
          </button>
        </div>
      </header>

      <section className="surface-card">
        <ToggleRow
          checked={config.voice_macros_enabled}
          onChange={(value) => void persist({ voice_macros_enabled: value })}
          label={debugMode ? '启用 SW2 语音宏' : '启用语音指令'}
          description="开启后，按住鼠标操作键说出口令即可自动执行快捷键、打开应用或输入常用短语"
        />
        {templateBar && (
          <div className="macro-template-bar">
            <span>选择指令类型：</span>
            {templates.map((t) => (
              <button key={t.kind} type="button" className="btn sm" onClick={() => openTemplate(t.kind)}>
                {t.label}
              </button>
            ))}
          </div>
        )}
        {debugMode && <MacroTester onNotify={onNotify} />}
      </section>

      {editing?.isNew && editorProps && (
        <section className="surface-card macro-card editing">
          <div className="macro-card-head">
            <strong>新建语音指令</strong> <span className="pill warm">新建</span>
          </div>
          <MacroEditor {...editorProps} />
        </section>
      )}

      <div className="macro-toolbar">
        <div className="search-box">
          <input value={search} placeholder={`搜索 ${macros.length} 条指令的名称、口令或快捷键…`} onChange={(e) => setSearch(e.target.value)} />
          {search !== '' && (
            <button type="button" className="icon-ghost" aria-label="清空搜索" onClick={() => setSearch('')}>
              ×
            </button>
          )}
        </div>
        {(
          [
            ['all', `全部 (${macros.length})`],
            ['custom', `自定义 (${customCount})`],
            ['builtin', `内置 (${macros.length - customCount})`],
            ['disabled', '已停用'],
          ] as const
        ).map(([value, label]) => (
          <button key={value} type="button" className={filter === value ? 'filter-pill active' : 'filter-pill'} aria-pressed={filter === value} onClick={() => setFilter(value)}>
            {label}
          </button>
        ))}
      </div>

      {visible.length === 0 ? (
        <div className="empty-state">
          {filter === 'custom' ? (
            <>
              <strong>还没有自定义指令</strong>
              <p>点击「新建指令」，可以录入任意快捷键或快捷短语。</p>
              <button type="button" className="btn primary" onClick={() => openTemplate('shortcut')}>
                新建指令
              </button>
            </>
          ) : (
            <>
              <strong>没有找到匹配的指令</strong>
              <p>换个关键词或切换筛选看看。</p>
            </>
          )}
        </div>
      ) : (
        <div className="macro-list">
          {visible.map((macro) => (
            <MacroCard
              key={macro.id}
              macro={macro}
              debugMode={debugMode}
              editingThis={!!editing && !editing.isNew && editing.draft.id === macro.id}
              armed={armed === macro.id}
              onToggle={() => toggleEnabled(macro)}
              onRun={() => void run(macro)}
              onEdit={() => (editing && !editing.isNew && editing.draft.id === macro.id ? close() : open(structuredClone(macro), false))}
              onDelete={() => remove(macro)}
            >
              {editing && !editing.isNew && editing.draft.id === macro.id && editorProps && <MacroEditor {...editorProps} />}
            </MacroCard>
          ))}
        </div>
      )}
    </div>
  );
}

interface MacroCardProps {
  macro: VoiceMacro;
  debugMode: boolean;
  editingThis: boolean;
  armed: boolean;
  onToggle: () => void;
  onRun: () => void;
  onEdit: () => void;
  onDelete: () => void;
  children?: ReactNode;
}

function MacroCard({ macro, debugMode, editingThis, armed, onToggle, onRun, onEdit, onDelete, children }: MacroCardProps) {
  const dynamic = isDynamic(macro);
  const stepCount = macro.steps.length;
  const name = macro.name || '未命名指令';
  const nameId = useId();
  return (
    <article className={macro.enabled ? 'surface-card macro-card' : 'surface-card macro-card disabled'} data-macro-id={macro.id}>
      <div className="macro-card-head">
        <strong className="macro-name" id={nameId}>
          {name}
        </strong>
        {!isBuiltin(macro) && <span className="pill warm">自定义</span>}
        {dynamic && <span className="pill accent">动态口令</span>}
        {debugMode && <span className="pill neutral">{`${macro.id} · ${stepCount}${stepCount === 1 ? ' step' : ' steps'}`}</span>}
        <span className="macro-triggers">
          {macro.triggers.map((t) => (
            <span key={t} className="macro-trigger">{`「${t}」`}</span>
          ))}
        </span>
        <span className="macro-actions">
          <button
            type="button"
            role="switch"
            aria-checked={macro.enabled}
            title="启用或停用"
            aria-label={`启用或停用「${name}」`}
            className={macro.enabled ? 'switch-track on' : 'switch-track'}
            onClick={onToggle}
          >
            <span className="switch-thumb" />
          </button>
          <button
            type="button"
            className="btn sm"
            disabled={stepCount === 0 || dynamic}
            title={dynamic ? '动态模板请按住操作键说出具体应用名（如「打开微信」）' : '立即试运行'}
            aria-label={`试运行「${name}」`}
            onClick={onRun}
          >
            试运行
          </button>
          <button type="button" className="btn sm" aria-label={`${editingThis ? '收起' : '编辑'}「${name}」`} onClick={onEdit}>
            {editingThis ? '收起' : '编辑'}
          </button>
          <button type="button" className="btn sm subtle-danger" title={armed ? '再次点击确认删除' : '删除'} aria-label={armed ? '确认删除' : '删除'} aria-describedby={nameId} onClick={onDelete}>
            {armed ? '确认删除' : <X size={14} aria-hidden />}
          </button>
        </span>
      </div>
      <div className="macro-steps-line">{stepCount === 0 ? '尚未设置动作' : macro.steps.map((step) => formatStepChip(step)).join(' → ')}</div>
      {children}
    </article>
  );
}
