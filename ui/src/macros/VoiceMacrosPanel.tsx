// The voice-macro page: the list of the configuration's macros, its editor and the match tester.
import './macros.css';
import { useRef, useState, type RefObject } from 'react';
import { api } from '../api';
import type { AppConfig, VoiceMacro } from '../api/types';
import { errorText } from '../app/errorText';
import { SearchFilterBar, ToggleRow } from '../theme';
import { MacroCard } from './MacroCard';
import { MacroEditor } from './MacroEditor';
import { MacroEmptyState } from './MacroEmptyState';
import {
  filterChoices,
  formatStepChip,
  visibleMacros,
  type MacroFilter,
  type TemplateKind,
} from './macroLogic';
import { macroSaves, type MacroSaves, type SaveConfig } from './macroSaves';
import { MacrosHeader } from './MacrosHeader';
import { MacroTester } from './MacroTester';
import { useDeleteArm } from './useDeleteArm';
import { useFocusReturn } from './useFocusReturn';
import { useMacroEditor } from './useMacroEditor';

type MacroEditorState = ReturnType<typeof useMacroEditor>;

export { formatStepChip };

export type NoticeTone = 'ok' | 'warm';

export interface VoiceMacrosPanelProps {
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  onSaveConfig: SaveConfig;
  onResetDefaults: () => void;
  onNotify: (tone: NoticeTone, text: string) => void;
}

const templates: readonly { kind: TemplateKind; label: string }[] = [
  { kind: 'shortcut', label: '快捷键组合' },
  { kind: 'app', label: '打开应用' },
  { kind: 'text', label: '快捷短语' },
];

export default function VoiceMacrosPanel({
  config,
  debugMode,
  saving,
  onSaveConfig,
  onResetDefaults,
  onNotify,
}: VoiceMacrosPanelProps) {
  const macros = config.voice_macros ?? [];
  const [filter, setFilter] = useState<MacroFilter>('all');
  const [search, setSearch] = useState('');
  const saves = macroSaves(macros, onSaveConfig);
  const editor = useMacroEditor({ debugMode, saving, saves, onNotify });
  const deleteArm = useDeleteArm();
  const newButton = useRef<HTMLButtonElement>(null);
  const editButtons = useRef(new Map<string, HTMLButtonElement>());
  useFocusReturn(editor.editing, (closed) =>
    closed.isNew ? newButton.current : editButtons.current.get(closed.id),
  );

  const visible = visibleMacros(macros, filter, search);
  return (
    <div className="view-stack macros-page">
      <MacrosHeader
        debugMode={debugMode}
        onResetDefaults={onResetDefaults}
        onNew={editor.toggleTemplateBar}
        newButtonRef={newButton}
      />

      <MacrosSwitchCard
        config={config}
        debugMode={debugMode}
        saves={saves}
        editor={editor}
        onNotify={onNotify}
      />

      {editor.editing?.isNew && editor.editorProps && (
        <section className="surface-card macro-card editing">
          <div className="macro-card-head">
            <strong>新建语音指令</strong> <span className="pill warm">新建</span>
          </div>
          <MacroEditor {...editor.editorProps} />
        </section>
      )}

      <SearchFilterBar
        search={search}
        placeholder={`搜索 ${macros.length} 条指令的名称、口令或快捷键…`}
        onSearch={setSearch}
        pills={filterChoices(macros)}
        active={filter}
        onFilter={setFilter}
      />

      {visible.length === 0 ? (
        <MacroEmptyState filter={filter} onNew={() => editor.openTemplate('shortcut')} />
      ) : (
        <MacroList
          visible={visible}
          debugMode={debugMode}
          saves={saves}
          editor={editor}
          deleteArm={deleteArm}
          editButtons={editButtons}
          onNotify={onNotify}
        />
      )}
    </div>
  );
}

/** The macros' master switch, the new macro's template choice and, in debug mode, the tester. */
function MacrosSwitchCard({
  config,
  debugMode,
  saves,
  editor,
  onNotify,
}: {
  config: AppConfig;
  debugMode: boolean;
  saves: MacroSaves;
  editor: MacroEditorState;
  onNotify: VoiceMacrosPanelProps['onNotify'];
}) {
  return (
    <section className="surface-card">
      <ToggleRow
        checked={config.voice_macros_enabled}
        onChange={(value) => void saves.persist({ voice_macros_enabled: value })}
        label={debugMode ? '启用 SW2 语音宏' : '启用语音指令'}
        description="开启后，按住鼠标操作键说出口令即可自动执行快捷键、打开应用或输入常用短语"
      />
      {editor.templateBar && (
        <div className="macro-template-bar">
          <span>选择指令类型：</span>
          {templates.map((t) => (
            <button
              key={t.kind}
              type="button"
              className="btn sm"
              onClick={() => editor.openTemplate(t.kind)}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
      {debugMode && <MacroTester onNotify={onNotify} />}
    </section>
  );
}

/** The macros the filter and search let through, each with its switch, run, edit and delete. */
function MacroList({
  visible,
  debugMode,
  saves,
  editor,
  deleteArm,
  editButtons,
  onNotify,
}: {
  visible: VoiceMacro[];
  debugMode: boolean;
  saves: MacroSaves;
  editor: MacroEditorState;
  /** The delete button armed by a first click, which a second click confirms. */
  deleteArm: ReturnType<typeof useDeleteArm>;
  /** Each card's edit button by macro id, to take the focus back when its editor closes. */
  editButtons: RefObject<Map<string, HTMLButtonElement>>;
  onNotify: VoiceMacrosPanelProps['onNotify'];
}) {
  const editedId = editor.editing && !editor.editing.isNew ? editor.editing.id : null;
  // The switch's new state is the one the user saw flipped, whatever answers arrive meanwhile.
  const toggleEnabled = (macro: VoiceMacro) => {
    const enabled = !macro.enabled;
    void saves.saveList((list) => list.map((m) => (m.id === macro.id ? { ...m, enabled } : m)));
  };

  const run = (macro: VoiceMacro) =>
    api.executeVoiceMacro(macro.id).then(
      (message) => onNotify('ok', message),
      (error: unknown) => onNotify('warm', `执行失败：${errorText(error)}`),
    );

  const remove = (macro: VoiceMacro) => {
    if (!deleteArm.click(macro.id)) return;
    if (editedId === macro.id) editor.close();
    void saves.saveList((list) => list.filter((m) => m.id !== macro.id), '已删除指令');
  };

  return (
    <div className="macro-list">
      {visible.map((macro) => (
        <MacroCard
          key={macro.id}
          macro={macro}
          debugMode={debugMode}
          editingThis={editedId === macro.id}
          armed={deleteArm.armed === macro.id}
          onToggle={() => toggleEnabled(macro)}
          onRun={() => void run(macro)}
          onEdit={() => editor.toggleEdit(macro)}
          editButtonRef={(button) => {
            if (button) editButtons.current.set(macro.id, button);
            else editButtons.current.delete(macro.id);
          }}
          onDelete={() => remove(macro)}
        >
          {editedId === macro.id && editor.editorProps && <MacroEditor {...editor.editorProps} />}
        </MacroCard>
      ))}
    </div>
  );
}
