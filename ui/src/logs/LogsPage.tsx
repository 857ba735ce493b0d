// The engine's in-memory log with level pills, a search, copy and clear.
import '../history/history.css';
import { Check, Copy, Eraser } from 'lucide-react';
import { useState } from 'react';
import { api } from '../api';
import type { AppSnapshot } from '../api/types';
import type { Page } from '../app/frameModel';
import { useTimedMark } from '../history/useTimedMark';
import { errorText } from '../app/errorText';
import { SearchFilterBar } from '../theme';
import {
  initialLogsView,
  LOG_LEVELS,
  levelCount,
  logText,
  visibleLogs,
  type LogsView,
} from './logLogic';

export interface LogsPageProps {
  snap: AppSnapshot;
  onSnapshot: (snap: AppSnapshot) => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
  onClearToast: () => void;
  onNavigate: (page: Page) => void;
  /** The frame's kept search and level; without them the page keeps its own for its lifetime. */
  view?: LogsView;
  onViewChange?: (view: LogsView) => void;
}

export default function LogsPage({ snap, onSnapshot, onNotify, ...kept }: LogsPageProps) {
  const logs = snap.logs;
  const [ownView, setOwnView] = useState(initialLogsView);
  const view = kept.view ?? ownView;
  const onViewChange = kept.onViewChange ?? setOwnView;
  const [copied, markCopied] = useTimedMark<true>(1600);
  const visible = visibleLogs(logs, view.level, view.search);
  const clear = () =>
    api.clearLogs().then(
      (snap) => {
        onSnapshot(snap);
        onNotify('ok', '运行日志已清空');
      },
      (error: unknown) => onNotify('warm', `清空日志失败：${errorText(error)}`),
    );
  const copy = () =>
    api.copyText(logText(visible)).then(
      () => markCopied(true),
      (error: unknown) => onNotify('warm', `复制日志失败：${errorText(error)}`),
    );

  return (
    <div className="view-stack logs-page">
      <header className="page-header">
        <div>
          <span className="section-kicker">DIAGNOSTIC STREAM · DEBUG MODE</span>
          <h1>运行日志</h1>
          <p>
            实时追踪无线传输、AudioStream v1 帧校验、ASR 转写与自动上屏事件（最多保留 500
            条毫秒级日志）。
          </p>
        </div>
        <div className="page-actions">
          <button type="button" className="btn" onClick={() => void clear()}>
            <Eraser size={14} aria-hidden />
            清空
          </button>
          <button type="button" className="btn" onClick={() => void copy()}>
            {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            {copied ? '已复制' : '复制日志'}
          </button>
        </div>
      </header>
      <SearchFilterBar
        search={view.search}
        placeholder="过滤日志关键字、会话号或时间…"
        onSearch={(search) => onViewChange({ ...view, search })}
        pills={LOG_LEVELS.map((level) => ({
          value: level,
          label: `${level.toUpperCase()} (${levelCount(logs, level)})`,
        }))}
        active={view.level}
        onFilter={(level) => onViewChange({ ...view, level })}
      />
      <div className="log-console log-list" role="list" aria-label="运行日志">
        {visible.length === 0 ? (
          <div className="empty-state">当前筛选条件下暂无日志记录</div>
        ) : (
          visible.map((entry, index) => {
            const level = String(entry.level).toLowerCase();
            return (
              <div key={index} className={`log-row ${level}`} role="listitem">
                <span className="log-time">{entry.time}</span>
                <span className="log-level">{level.toUpperCase()}</span>
                <span className="log-message">{entry.message}</span>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
