// The debug-mode archive of recordings with their transcripts: search, copy, re-transcribe, delete.
import './history.css';
import { Check, Copy, Download, FolderOpen, RefreshCw, X } from 'lucide-react';
import { useState } from 'react';
import { api } from '../api';
import type { AppSnapshot, RecordingItem } from '../api/types';
import { errorText } from '../app/errorText';
import { SearchFilterBar, type FilterPill } from '../theme';
import {
  historyMarkdown,
  initialHistoryView,
  sizeLabel,
  timeLabel,
  transcriptBody,
  visibleRecordings,
  type HistoryFilter,
  type HistoryView,
} from './historyLogic';
import { useTimedMark } from './useTimedMark';

export interface HistoryPageProps {
  snap: AppSnapshot;
  recordings: RecordingItem[];
  onReloadRecordings: () => void;
  onNotify: (tone: 'ok' | 'warm', text: string) => void;
  onClearToast: () => void;
  /** The frame's kept search and filter; without them the page keeps its own for its lifetime. */
  view?: HistoryView;
  onViewChange?: (view: HistoryView) => void;
}

export default function HistoryPage({
  snap,
  recordings,
  onReloadRecordings,
  onNotify,
  ...kept
}: HistoryPageProps) {
  const [ownView, setOwnView] = useState(initialHistoryView);
  const view = kept.view ?? ownView;
  const onViewChange = kept.onViewChange ?? setOwnView;
  const visible = visibleRecordings(recordings, view.filter, view.search);
  const pills: FilterPill<HistoryFilter>[] = [
    { value: 'all', label: `全部 (${recordings.length})` },
    { value: 'complete', label: '已完成' },
    { value: 'partial', label: '异常片段 (.partial)' },
  ];

  return (
    <div className="view-stack history-page">
      <HistoryHeader
        recordingsDir={snap.config.recordings_dir}
        visible={visible}
        onReloadRecordings={onReloadRecordings}
        onNotify={onNotify}
      />
      <SearchFilterBar
        search={view.search}
        placeholder="搜索转写文本、文件名或模型…"
        onSearch={(search) => onViewChange({ ...view, search })}
        pills={pills}
        active={view.filter}
        onFilter={(filter) => onViewChange({ ...view, filter })}
      />
      <RecordingList
        recordings={recordings}
        visible={visible}
        onReloadRecordings={onReloadRecordings}
        onNotify={onNotify}
      />
    </div>
  );
}

/** A failure's warm notice: the action's prefix and the error's text. */
const failNotice = (onNotify: HistoryPageProps['onNotify'], prefix: string) => (error: unknown) =>
  onNotify('warm', `${prefix}${errorText(error)}`);

/** The title, the recordings folder, and the folder, export and refresh buttons. */
function HistoryHeader({
  recordingsDir,
  visible,
  onReloadRecordings,
  onNotify,
}: {
  recordingsDir: string;
  /** The recordings the filter and search let through, which the export copies. */
  visible: RecordingItem[];
  onReloadRecordings: () => void;
  onNotify: HistoryPageProps['onNotify'];
}) {
  const fail = (prefix: string) => failNotice(onNotify, prefix);
  const exportMarkdown = () => {
    const { text, count } = historyMarkdown(visible);
    if (count === 0) return onNotify('warm', '当前没有可导出的语音文本');
    api
      .copyText(text)
      .then(() => onNotify('ok', `已复制 ${count} 条记录（Markdown 格式）`), fail('导出失败：'));
  };
  return (
    <header className="page-header">
      <div>
        <span className="section-kicker">TRANSCRIPT ARCHIVE</span>
        <h1>语音历史</h1>
        <p className="path-line" title={recordingsDir}>
          {recordingsDir}
        </p>
      </div>
      <div className="page-actions">
        <button
          type="button"
          className="btn"
          onClick={() => api.openRecordingsDir().catch(fail('打开文件夹失败：'))}
        >
          <FolderOpen size={14} aria-hidden />
          录音文件夹
        </button>
        <button type="button" className="btn" onClick={exportMarkdown}>
          <Download size={14} aria-hidden />
          导出 Markdown
        </button>
        <button type="button" className="btn" onClick={onReloadRecordings}>
          <RefreshCw size={14} aria-hidden />
          刷新
        </button>
      </div>
    </header>
  );
}

/** The recordings let through, each with its copy, re-transcription and two-step delete. */
function RecordingList({
  recordings,
  visible,
  onReloadRecordings,
  onNotify,
}: {
  recordings: RecordingItem[];
  visible: RecordingItem[];
  onReloadRecordings: () => void;
  onNotify: HistoryPageProps['onNotify'];
}) {
  const [copied, markCopied] = useTimedMark<string>(1600);
  const [armed, arm] = useTimedMark<string>(3000);
  const fail = (prefix: string) => failNotice(onNotify, prefix);
  const copy = (item: RecordingItem) =>
    api.copyText(item.transcript.text).then(() => markCopied(item.name), fail('复制失败：'));
  const retranscribe = (item: RecordingItem, autoPaste: boolean) =>
    api
      .retranscribe(item.name, autoPaste)
      .then(
        () => onNotify('ok', autoPaste ? '正在重新识别并自动输入' : '正在重新识别…'),
        fail('重新识别失败：'),
      );
  const remove = (item: RecordingItem) => {
    if (armed !== item.name) return arm(item.name);
    arm(null);
    api.deleteRecording(item.name).then(() => {
      onReloadRecordings();
      onNotify('ok', '已删除该条记录');
    }, fail('删除失败：'));
  };

  return (
    <>
      {recordings.length === 0 ? (
        <div className="empty-state">
          <strong>还没有语音记录</strong>
          <p>连接 Kestrival 鼠标后，按住右上侧键 SW1 即可完成录音、转写与自动上屏。</p>
        </div>
      ) : visible.length === 0 ? (
        <div className="empty-state">
          <strong>没有找到匹配记录</strong>
          <p>可以换个关键词再试试。</p>
        </div>
      ) : (
        visible.map((item) => (
          <RecordingCard
            key={item.name}
            item={item}
            copied={copied === item.name}
            armed={armed === item.name}
            onCopy={() => void copy(item)}
            onRetranscribe={(autoPaste) => void retranscribe(item, autoPaste)}
            onDelete={() => remove(item)}
          />
        ))
      )}
    </>
  );
}

interface RecordingCardProps {
  item: RecordingItem;
  copied: boolean;
  armed: boolean;
  onCopy: () => void;
  onRetranscribe: (autoPaste: boolean) => void;
  onDelete: () => void;
}

function RecordingCard({
  item,
  copied,
  armed,
  onCopy,
  onRetranscribe,
  onDelete,
}: RecordingCardProps) {
  const { status } = item.transcript;
  const busy = status === 'queued' || status === 'processing';
  const meta = [timeLabel(item), `${item.seconds.toFixed(2)}s`, sizeLabel(item.bytes)];
  if (item.complete && status === 'done')
    meta.push(`${item.transcript.model || 'ASR'} · ${item.transcript.elapsed_ms} ms`);
  const attention = !item.complete || status === 'failed';
  return (
    <article
      className={attention ? 'transcript-card needs-attention' : 'transcript-card'}
      data-recording={item.name}
    >
      <div className="transcript-card-head">
        <span className="transcript-meta">{meta.join(' · ')}</span>
        {status === 'delegated' && <span className="pill neutral">已送至微信输入法</span>}
        {!item.complete && <span className="pill warm">片段不完整</span>}
        {status === 'queued' && <span className="pill neutral">排队中…</span>}
        {status === 'processing' && <span className="pill accent">转写中…</span>}
        {item.complete && status === 'empty' && <span className="pill neutral">静音</span>}
        {item.complete && status === 'failed' && <span className="pill warm">转写失败</span>}
        <span className="transcript-actions">
          {item.transcript.text !== '' && (
            <button type="button" className="btn sm" onClick={onCopy}>
              {copied ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
              {copied ? '已复制' : '复制'}
            </button>
          )}
          {item.complete && (
            <>
              <button
                type="button"
                className="btn sm"
                disabled={busy}
                onClick={() => onRetranscribe(false)}
              >
                <RefreshCw size={13} aria-hidden />
                重译
              </button>
              <button
                type="button"
                className="btn sm"
                disabled={busy}
                onClick={() => onRetranscribe(true)}
              >
                重译并上屏
              </button>
            </>
          )}
          <button
            type="button"
            className="btn sm subtle-danger"
            title={armed ? '再次点击确认删除' : '删除记录'}
            aria-label={armed ? '确认删除' : '删除记录'}
            onClick={onDelete}
          >
            {armed ? '确认删除' : <X size={14} aria-hidden />}
          </button>
        </span>
      </div>
      <div className="transcript-body">{transcriptBody(item)}</div>
      <div className="transcript-foot">
        <span className="path-line" title={item.path}>
          {item.name}
        </span>
        <span>{`status=${status}`}</span>
      </div>
    </article>
  );
}
