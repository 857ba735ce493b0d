// One macro in the list: name, pills, triggers, its actions and its steps; the editor inside
// while this macro is edited.
import { X } from 'lucide-react';
import { useId, type ReactNode, type Ref } from 'react';
import type { VoiceMacro } from '../api/types';
import { formatStepChip, isBuiltin, isDynamic } from './macroLogic';

interface MacroCardProps {
  macro: VoiceMacro;
  debugMode: boolean;
  editingThis: boolean;
  armed: boolean;
  onToggle: () => void;
  onRun: () => void;
  onEdit: () => void;
  onDelete: () => void;
  /** The edit button, which takes the focus back when this macro's editor closes. */
  editButtonRef?: Ref<HTMLButtonElement>;
  children?: ReactNode;
}

export function MacroCard({ macro, debugMode, children, ...actions }: MacroCardProps) {
  const dynamic = isDynamic(macro);
  const stepCount = macro.steps.length;
  const name = macro.name || '未命名指令';
  const nameId = useId();
  return (
    <article
      className={macro.enabled ? 'surface-card macro-card' : 'surface-card macro-card disabled'}
      data-macro-id={macro.id}
    >
      <div className="macro-card-head">
        <strong className="macro-name" id={nameId}>
          {name}
        </strong>
        {!isBuiltin(macro) && <span className="pill warm">自定义</span>}
        {dynamic && <span className="pill accent">动态口令</span>}
        {debugMode && (
          <span className="pill neutral">{`${macro.id} · ${stepCount}${stepCount === 1 ? ' step' : ' steps'}`}</span>
        )}
        <span className="macro-triggers">
          {macro.triggers.map((t) => (
            <span key={t} className="macro-trigger">{`「${t}」`}</span>
          ))}
        </span>
        <MacroActions {...actions} macro={macro} name={name} nameId={nameId} />
      </div>
      <div className="macro-steps-line">
        {stepCount === 0
          ? '尚未设置动作'
          : macro.steps.map((step) => formatStepChip(step)).join(' → ')}
      </div>
      {children}
    </article>
  );
}

/** The macro's switch, its trial run, its editor's toggle and its two-step delete. */
function MacroActions({
  macro,
  name,
  nameId,
  editingThis,
  armed,
  onToggle,
  onRun,
  onEdit,
  onDelete,
  editButtonRef,
}: Omit<MacroCardProps, 'debugMode' | 'children'> & {
  /** The name shown, which the buttons' labels repeat. */
  name: string;
  /** The name's element, which describes the delete button. */
  nameId: string;
}) {
  const dynamic = isDynamic(macro);
  return (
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
        disabled={macro.steps.length === 0 || dynamic}
        title={dynamic ? '动态模板请按住操作键说出具体应用名（如「打开微信」）' : '立即试运行'}
        aria-label={`试运行「${name}」`}
        onClick={onRun}
      >
        试运行
      </button>
      <button
        type="button"
        className="btn sm"
        ref={editButtonRef}
        aria-label={`${editingThis ? '收起' : '编辑'}「${name}」`}
        onClick={onEdit}
      >
        {editingThis ? '收起' : '编辑'}
      </button>
      <button
        type="button"
        className="btn sm subtle-danger"
        title={armed ? '再次点击确认删除' : '删除'}
        aria-label={armed ? '确认删除' : '删除'}
        aria-describedby={nameId}
        onClick={onDelete}
      >
        {armed ? '确认删除' : <X size={14} aria-hidden />}
      </button>
    </span>
  );
}
