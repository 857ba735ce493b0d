/** One filter choice of a `SearchFilterBar`. */
export interface FilterPill<T extends string> {
  value: T;
  label: string;
}

export interface SearchFilterBarProps<T extends string> {
  search: string;
  placeholder: string;
  onSearch: (text: string) => void;
  pills: readonly FilterPill<T>[];
  active: T;
  onFilter: (value: T) => void;
}

/** A list page's search field (with its clear button while it holds text) and filter pills. */
export function SearchFilterBar<T extends string>({
  search,
  placeholder,
  onSearch,
  pills,
  active,
  onFilter,
}: SearchFilterBarProps<T>) {
  return (
    <div className="search-filter-bar">
      <div className="search-box">
        <input
          value={search}
          placeholder={placeholder}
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
      {pills.map(({ value, label }) => (
        <button
          key={value}
          type="button"
          className={active === value ? 'filter-pill active' : 'filter-pill'}
          aria-pressed={active === value}
          onClick={() => onFilter(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
