// What the list shows when nothing matches: with the custom filter, the way to a first custom
// macro.
import type { MacroFilter } from './macroLogic';

export function MacroEmptyState({ filter, onNew }: { filter: MacroFilter; onNew: () => void }) {
  return (
    <div className="empty-state">
      {filter === 'custom' ? (
        <>
          <strong>还没有自定义指令</strong>
          <p>点击「新建指令」，可以录入任意快捷键或快捷短语。</p>
          <button type="button" className="btn primary" onClick={onNew}>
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
  );
}
