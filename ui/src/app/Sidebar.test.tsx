import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import { Sidebar } from './Sidebar';

// The labels follow the navigator the page loads in: this file's page is an X11 one.
vi.hoisted(() =>
  Object.defineProperty(globalThis.navigator, 'platform', {
    value: 'Linux x86_64',
    configurable: true,
  }),
);

afterEach(cleanup);

describe('the debug-mode shortcut in the sidebar', () => {
  it('names the keys it is pressed with here', () => {
    render(
      <Sidebar
        snap={demoSnapshot()}
        page="overview"
        debugMode
        theme="dark"
        recordings={[]}
        onNavigate={() => {}}
        onExitDebug={() => {}}
      />,
    );
    const exit = screen.getByRole('button', { name: /退出调试模式/ });
    expect(exit.textContent).toBe('退出调试模式Ctrl+Shift+D');
    expect(exit.title).toBe('点击返回标准用户模式（快捷键 Ctrl+Shift+D）');
  });
});
