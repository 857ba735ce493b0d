import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.resetModules();
});

// The labels follow the navigator the page loads in, so each case loads the sidebar afresh.
async function sidebarOn(platform: string) {
  vi.stubGlobal('navigator', { ...navigator, platform, userAgentData: undefined });
  vi.resetModules();
  const { Sidebar } = await import('./Sidebar');
  render(<Sidebar snap={demoSnapshot()} page="overview" debugMode theme="dark" recordings={[]} onNavigate={() => {}} onExitDebug={() => {}} />);
  return screen.getByRole('button', { name: /退出调试模式/ });
}

describe('the debug-mode shortcut in the sidebar', () => {
  it.each([
    ['Linux x86_64', 'Ctrl+Shift+D'],
    ['MacIntel', '⌘⇧D'],
  ])('on %s reads %s', async (platform, shortcut) => {
    const exit = await sidebarOn(platform);
    expect(exit.textContent).toBe(`退出调试模式${shortcut}`);
    expect(exit.title).toBe(`点击返回标准用户模式（快捷键 ${shortcut}）`);
  });
});
