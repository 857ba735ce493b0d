// The macOS permissions card: accessibility and input monitoring, each with its way to the
// system settings when not granted.
import { ShieldAlert, ShieldCheck } from 'lucide-react';
import type { PermissionStatus } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';

export function PermissionsCard({
  permissions,
  actions,
}: {
  permissions: PermissionStatus;
  actions: FrameActions;
}) {
  const rows = [
    {
      label: '辅助功能',
      desc: '用于在当前应用中自动输入识别文字与执行快捷键指令',
      granted: permissions.accessibility_granted,
      open: actions.openAccessibility,
    },
    {
      label: '输入监控',
      desc: '用于响应鼠标按键状态与后台语音触发',
      granted: permissions.input_monitoring_granted,
      open: actions.openInputMonitoring,
    },
  ];
  return (
    <section className="surface-card">
      <div className="card-head">
        <h2>系统权限</h2>
        {permissions.accessibility_granted && permissions.input_monitoring_granted ? (
          <span className="pill ok">全部已授权</span>
        ) : (
          <span className="pill warm">需要授权</span>
        )}
      </div>
      {rows.map((row) => (
        <div key={row.label} className="perm-row">
          {row.granted ? (
            <ShieldCheck size={17} className="perm-icon ok" />
          ) : (
            <ShieldAlert size={17} className="perm-icon warm" />
          )}
          <span className="perm-copy">
            <span className="perm-label">{row.label}</span>
            <span className="perm-desc">{row.desc}</span>
          </span>
          {row.granted ? (
            <span className="pill ok">已开启</span>
          ) : (
            <button type="button" className="btn sm" onClick={() => void row.open()}>
              前往授权
            </button>
          )}
        </div>
      ))}
    </section>
  );
}
