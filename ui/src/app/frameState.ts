// The frame's own view state, changed only through named actions: the page and settings tab, the
// drafts of the settings fields, the finish, the kept views of the history and logs pages, and
// the hardware part the debug overview points at.
import { useMemo, useReducer } from 'react';
import { initialHistoryView, type HistoryView } from '../history/historyLogic';
import { initialLogsView, type LogsView } from '../logs/logLogic';
import type { FocusPart } from '../mouse/MouseTopView';
import {
  debugPages,
  emptyDrafts,
  readFinish,
  writeFinish,
  type Drafts,
  type Finish,
  type Page,
  type SettingsTab,
} from './frameModel';

export interface FrameState {
  page: Page;
  /** Kept while the user visits other pages. */
  settingsTab: SettingsTab;
  drafts: Drafts;
  finish: Finish;
  historyView: HistoryView;
  logsView: LogsView;
  focusPart: FocusPart;
}

/** One draft rewritten by a function of its current value (a save's callback sees the latest). */
export type DraftUpdate = {
  [K in keyof Drafts]: { kind: K; update: (draft: Drafts[K]) => Drafts[K] };
}[keyof Drafts];

export type FrameAction =
  | { type: 'navigate'; page: Page; tab?: SettingsTab }
  | { type: 'selectTab'; tab: SettingsTab }
  | { type: 'leaveDebugPages' }
  | ({ type: 'updateDraft' } & DraftUpdate)
  | { type: 'chooseFinish'; finish: Finish }
  | { type: 'keepHistoryView'; view: HistoryView }
  | { type: 'keepLogsView'; view: LogsView }
  | { type: 'focusPart'; part: FocusPart };

export function initialFrameState(finish: Finish): FrameState {
  return {
    page: 'overview',
    settingsTab: 'voice',
    drafts: emptyDrafts,
    finish,
    historyView: initialHistoryView,
    logsView: initialLogsView,
    focusPart: null,
  };
}

export function frameReducer(state: FrameState, action: FrameAction): FrameState {
  switch (action.type) {
    case 'navigate':
      return { ...state, page: action.page, settingsTab: action.tab ?? state.settingsTab };
    case 'selectTab':
      return { ...state, settingsTab: action.tab };
    case 'leaveDebugPages':
      return debugPages.includes(state.page) ? { ...state, page: 'overview' } : state;
    case 'updateDraft': {
      // The union of kinds does not carry the pairing of a kind with its updater; each action does.
      const { kind, update } = action as {
        kind: keyof Drafts;
        update: (draft: Drafts[keyof Drafts]) => Drafts[keyof Drafts];
      };
      return { ...state, drafts: { ...state.drafts, [kind]: update(state.drafts[kind]) } };
    }
    case 'chooseFinish':
      return { ...state, finish: action.finish };
    case 'keepHistoryView':
      return { ...state, historyView: action.view };
    case 'keepLogsView':
      return { ...state, logsView: action.view };
    case 'focusPart':
      return { ...state, focusPart: action.part };
  }
}

export type DraftUpdater = <K extends keyof Drafts>(
  kind: K,
  update: (draft: Drafts[K]) => Drafts[K],
) => void;

export interface FrameStateOps {
  navigate: (page: Page, tab?: SettingsTab) => void;
  selectTab: (tab: SettingsTab) => void;
  leaveDebugPages: () => void;
  updateDraft: DraftUpdater;
  /** Also stores the finish; a storage that refuses keeps it for this session only. */
  chooseFinish: (finish: Finish) => void;
  keepHistoryView: (view: HistoryView) => void;
  keepLogsView: (view: LogsView) => void;
  focusPart: (part: FocusPart) => void;
}

/** The state and its operations; the operations keep their identity for the frame's lifetime. */
export function useFrameState(
  storage: () => Storage | null | undefined,
): [FrameState, FrameStateOps] {
  const [state, dispatch] = useReducer(frameReducer, storage, (s) =>
    initialFrameState(readFinish(s)),
  );
  const ops = useMemo<FrameStateOps>(
    () => ({
      navigate: (page, tab) => dispatch({ type: 'navigate', page, tab }),
      selectTab: (tab) => dispatch({ type: 'selectTab', tab }),
      leaveDebugPages: () => dispatch({ type: 'leaveDebugPages' }),
      updateDraft: (kind, update) => dispatch({ type: 'updateDraft', kind, update } as FrameAction),
      chooseFinish: (finish) => {
        dispatch({ type: 'chooseFinish', finish });
        writeFinish(storage, finish);
      },
      keepHistoryView: (view) => dispatch({ type: 'keepHistoryView', view }),
      keepLogsView: (view) => dispatch({ type: 'keepLogsView', view }),
      focusPart: (part) => dispatch({ type: 'focusPart', part }),
    }),
    [storage],
  );
  return [state, ops];
}
