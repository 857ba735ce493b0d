import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import App from '../app/App';
import { demoSnapshot } from '../api/demo';
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge';

beforeEach(() => {
  const bridge = installFakeBridge();
  bridge.answer('get_snapshot', () => demoSnapshot());
  bridge.answer('list_recordings', () => []);
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

describe('the settings tabs', () => {
  it('follow the tabs pattern: one Tab stop, a labelled panel, arrows and Home/End switch tabs', async () => {
    render(<App />);
    await act(async () => {});
    fireEvent.click(
      within(screen.getByRole('navigation', { name: '主导航' })).getByRole('button', {
        name: '设置',
      }),
    );
    const tabs = () =>
      within(screen.getByRole('tablist', { name: '设置分类' })).getAllByRole('tab');
    const selected = () => tabs().find((t) => t.getAttribute('aria-selected') === 'true')!;
    const panel = () => screen.getByRole('tabpanel');
    expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    expect(panel().getAttribute('aria-labelledby')).toBe(tabs()[0].id);
    expect(tabs()[0].getAttribute('aria-controls')).toBe(panel().id);

    tabs()[0].focus();
    const steps: [string, string][] = [
      ['ArrowRight', '连接与固件'],
      ['End', '通用与外观'],
      ['ArrowRight', '语音与输入'],
      ['ArrowLeft', '通用与外观'],
      ['Home', '语音与输入'],
    ];
    for (const [key, label] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      await act(async () => {});
      expect([selected().textContent, (document.activeElement as HTMLElement).textContent]).toEqual(
        [label, label],
      );
      expect(tabs().filter((t) => t.tabIndex === 0)).toEqual([selected()]);
      expect(screen.getByRole('tabpanel', { name: label })).toBe(panel());
    }
  });
});
