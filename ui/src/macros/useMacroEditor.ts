// The one open editor of the panel: its working copy, the trigger text, the key capture and the
// template bar; opening, closing (also by Escape) and saving it.
import { useState } from 'react';
import type { VoiceMacro } from '../api/types';
import type { MacroEditorProps } from './MacroEditor';
import {
  joinTriggers,
  macroFromTemplate,
  macroName,
  parseTriggers,
  withSavedMacro,
  type TemplateKind,
} from './macroLogic';
import type { MacroSaves } from './macroSaves';
import { useEscapeToClose } from './useEscapeToClose';

interface Editing {
  draft: VoiceMacro;
  isNew: boolean;
  triggerText: string;
}

export interface MacroEditorState {
  /** The working copy's macro id and whether it is new, or null when no editor is open. */
  editing: { id: string; isNew: boolean } | null;
  templateBar: boolean;
  toggleTemplateBar: () => void;
  openTemplate: (kind: TemplateKind) => void;
  /** "编辑" opens the editor on a copy of the macro; on the macro being edited it closes it. */
  toggleEdit: (macro: VoiceMacro) => void;
  close: () => void;
  /** The editor's props while one is open. */
  editorProps: MacroEditorProps | null;
}

export function useMacroEditor(opts: {
  debugMode: boolean;
  saving: boolean;
  saves: MacroSaves;
  onNotify: (tone: 'warm', text: string) => void;
}): MacroEditorState {
  const [editing, setEditing] = useState<Editing | null>(null);
  const [templateBar, setTemplateBar] = useState(false);
  const [capturing, setCapturing] = useState<number | null>(null);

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

  const save = async () => {
    if (!editing) return;
    const triggers = parseTriggers(editing.triggerText);
    if (triggers.length === 0) {
      opts.onNotify('warm', '请至少填写一个语音触发词');
      return;
    }
    const macro = { ...editing.draft, triggers, name: macroName(editing.draft.name, triggers) };
    const text = editing.isNew ? `已添加「${macro.name}」` : `已保存「${macro.name}」`;
    const isNew = editing.isNew;
    await opts.saves.saveList((list) => withSavedMacro(list, macro, isNew), text);
    close();
  };

  const editingId = editing && !editing.isNew ? editing.draft.id : null;
  return {
    editing: editing && { id: editing.draft.id, isNew: editing.isNew },
    templateBar,
    toggleTemplateBar: () => setTemplateBar(!templateBar),
    // The id fixes the moment the template was chosen.
    openTemplate: (kind) => open(macroFromTemplate(kind, Date.now()), true),
    toggleEdit: (macro) => (editingId === macro.id ? close() : open(structuredClone(macro), false)),
    close,
    editorProps: editing && {
      draft: editing.draft,
      triggerText: editing.triggerText,
      debugMode: opts.debugMode,
      saving: opts.saving,
      capturing,
      onDraft: (draft: VoiceMacro) => setEditing({ ...editing, draft }),
      onTriggerText: (triggerText: string) => setEditing({ ...editing, triggerText }),
      onCapture: setCapturing,
      onSave: () => void save(),
      onCancel: close,
    },
  };
}
