// When the editor closes (Escape, 取消, saved) it takes the focused element with it; the focus then
// goes back to the button that opened it, so that a keyboard user keeps their place. A focus the
// user had moved elsewhere (the search field, say) stays where it is.
import { useLayoutEffect, useRef } from 'react';

export interface EditorOpened {
  id: string;
  isNew: boolean;
}

export function useFocusReturn(
  editing: EditorOpened | null,
  opener: (closed: EditorOpened) => HTMLElement | null | undefined,
) {
  const last = useRef<EditorOpened | null>(null);
  useLayoutEffect(() => {
    const closed = last.current;
    last.current = editing;
    if (!closed || editing) return;
    const focused = document.activeElement;
    if (focused && focused !== document.body) return;
    opener(closed)?.focus();
  });
}
