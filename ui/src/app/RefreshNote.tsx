/**
 * Said above the page while the last refresh of the snapshot failed, so that the page's figures
 * are known to be stale; it goes with the next snapshot that arrives.
 */
export function RefreshNote({ error }: { error: string | null }) {
  if (error == null) return null;
  return (
    <div className="toast-strip warm" role="alert" aria-label="提示">
      <span className="toast-text">{`无法连接客户端后台服务：${error}`}</span>
    </div>
  );
}
