import {
  Activity,
  Gauge,
  History,
  House,
  Mic,
  ScrollText,
  Settings,
  SlidersHorizontal,
  SquareTerminal,
  Zap,
} from 'lucide-react';
import type { ReactNode } from 'react';
import type { AppSnapshot, RecordingItem, ResolvedTheme } from '../api/types';
import { APP_ICONS } from '../theme';
import { Wordmark } from './Brand';
import { HOST_KEY_LABELS } from './keyLabels';
import { battery, enabledMacroCount, statusDotClass, statusLabel, type Page } from './frameModel';

export interface SidebarProps {
  snap: AppSnapshot;
  page: Page;
  debugMode: boolean;
  theme: ResolvedTheme;
  recordings: RecordingItem[];
  onNavigate: (page: Page) => void;
  onExitDebug: () => void;
}

interface NavEntry {
  page: Page;
  label: string;
  icon: ReactNode;
  badge?: ReactNode;
}

const iconSize = 17;

function entries({ snap, debugMode, recordings }: SidebarProps): {
  main: NavEntry[];
  tools: NavEntry[];
} {
  const macros = snap.config.voice_macros;
  const main: NavEntry[] = [
    {
      page: 'overview',
      label: '概览',
      icon: debugMode ? <Activity size={iconSize} /> : <House size={iconSize} />,
    },
    {
      page: 'macros',
      label: debugMode ? 'SW2 语音宏' : '语音指令',
      icon: debugMode ? <Zap size={iconSize} /> : <Mic size={iconSize} />,
      badge:
        macros.length > 0 ? <span className="nav-count">{enabledMacroCount(snap)}</span> : null,
    },
    {
      page: 'settings',
      label: '设置',
      icon: debugMode ? <SlidersHorizontal size={iconSize} /> : <Settings size={iconSize} />,
    },
  ];
  if (!debugMode) return { main, tools: [] };
  const tools: NavEntry[] = [
    {
      page: 'history',
      label: '语音历史',
      icon: <History size={iconSize} />,
      badge: recordings.length > 0 ? <span className="nav-count">{recordings.length}</span> : null,
    },
    {
      page: 'diagnostics',
      label: '工程诊断',
      icon: <SquareTerminal size={iconSize} />,
      badge:
        snap.error_count > 0 ? (
          <span className="nav-dirty-dot" title={`累计异常 ${snap.error_count}`} />
        ) : null,
    },
    {
      page: 'logs',
      label: '运行日志',
      icon: <ScrollText size={iconSize} />,
      badge: snap.logs.length > 0 ? <span className="nav-count">{snap.logs.length}</span> : null,
    },
  ];
  return { main, tools };
}

export function Sidebar(props: SidebarProps) {
  const { snap, page, debugMode, theme, onNavigate } = props;
  const { main, tools } = entries(props);
  const power = battery(snap.mouse_status);
  const item = (entry: NavEntry) => (
    <button
      key={entry.page}
      type="button"
      className={entry.page === page ? 'nav-item active' : 'nav-item'}
      aria-current={entry.page === page ? 'page' : undefined}
      onClick={() => onNavigate(entry.page)}
    >
      {entry.icon}
      <span>{entry.label}</span>
      {entry.badge}
    </button>
  );
  return (
    <aside className="sidebar">
      <div className="sidebar-head">
        <img className="sidebar-app-icon" src={APP_ICONS[theme]} width={24} height={24} alt="" />
        <Wordmark />
        {debugMode && <span className="debug-badge">DEBUG</span>}
      </div>
      <nav className="sidebar-nav" aria-label="主导航">
        {main.map(item)}
        {tools.length > 0 && (
          <>
            <div className="nav-divider">工程工具</div>
            {tools.map(item)}
          </>
        )}
      </nav>
      <div className="sidebar-footer">
        {debugMode && (
          <button
            type="button"
            className="exit-debug"
            title={`点击返回标准用户模式（快捷键 ${HOST_KEY_LABELS.debugShortcut}）`}
            onClick={props.onExitDebug}
          >
            <Gauge size={14} />
            <span>退出调试模式</span>
            <kbd>{HOST_KEY_LABELS.debugShortcut}</kbd>
          </button>
        )}
        <button
          type="button"
          className="device-pill"
          title="查看设备概览"
          onClick={() => onNavigate('overview')}
        >
          <span className={`status-dot ${statusDotClass(snap.connection_status)}`} />
          <span className="device-pill-label">
            {statusLabel(snap.connection_status)}
            {debugMode && snap.active_transport !== 'none' ? ' · BLE' : ''}
          </span>
          {power.percent != null && (
            <span
              className={
                power.charging || power.low ? 'device-pill-battery warm' : 'device-pill-battery'
              }
            >
              {power.text}
            </span>
          )}
        </button>
      </div>
    </aside>
  );
}
