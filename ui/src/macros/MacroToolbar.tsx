// The list's search box and filter pills.
import type { VoiceMacro } from '../api/types';
import { filterChoices, type MacroFilter } from './macroLogic';

export interface MacroToolbarProps {
  macros: VoiceMacro[];
  filter: MacroFilter;
  search: string;
  onFilter: (filter: MacroFilter) => void;
  onSearch: (search: string) => void;
}

export function MacroToolbar({ macros, filter, search, onFilter, onSearch }: MacroToolbarProps) {
  return (
    <div className="macro-toolbar">
      <div className="search-box">
        <input
          value={search}
          placeholder={`搜索 ${macros.length} 条指令的名称、口令或快捷键…`}
          onChange={(e) => onSearch(e.target.value)}
        />
        {search !== '' && (
          <button
            type="button"
            className="icon-ghost"
            aria-label="清空搜索"
            onClick={() => onSearch('')}
          >
            ×
          </button>
        )}
      </div>
      {filterChoices(macros).map(({ value, label }) => (
        <button
          key={value}
          type="button"
          className={filter === value ? 'filter-pill active' : 'filter-pill'}
          aria-pressed={filter === value}
          onClick={() => onFilter(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
