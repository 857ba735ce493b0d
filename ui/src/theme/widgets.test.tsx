import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { arrowTarget } from './rovingFocus';
import { SegmentGrid } from './SegmentGrid';
import { ToggleRow } from './ToggleRow';
import { WaveMeter } from './WaveMeter';

afterEach(cleanup);

describe('ToggleRow', () => {
  it.each([true, false])('checked %s reports the negated value once per click', (checked) => {
    const onChange = vi.fn();
    render(
      <ToggleRow
        checked={checked}
        onChange={onChange}
        label="自动连接"
        description="启动时连接鼠标"
      />,
    );
    const toggle = screen.getByRole('switch', { name: '自动连接' });
    expect(toggle.getAttribute('aria-checked')).toBe(String(checked));
    expect(toggle.classList.contains('on')).toBe(checked);
    fireEvent.click(toggle);
    expect(onChange.mock.calls).toEqual([[!checked]]);
    // A click on the label text reaches the switch as well.
    fireEvent.click(screen.getByText('启动时连接鼠标'));
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it('has no description element without a description', () => {
    const { container } = render(<ToggleRow checked={false} onChange={() => {}} label="标签" />);
    expect(container.querySelector('.setting-toggle-desc')).toBeNull();
  });
});

describe('SegmentGrid', () => {
  const options = [
    { value: 'a', label: '甲', hint: '第一' },
    { value: 'b', label: '乙' },
  ] as const;

  it('marks the chosen card and reports every click, even on the chosen one', () => {
    const onChange = vi.fn();
    const { container } = render(
      <SegmentGrid value="a" options={options} onChange={onChange} columns={2} />,
    );
    const group = screen.getByRole('radiogroup');
    expect(group.style.gridTemplateColumns).toBe('repeat(2, minmax(0, 1fr))');
    const [first, second] = screen.getAllByRole('radio');
    expect(first.getAttribute('aria-checked')).toBe('true');
    expect(second.getAttribute('aria-checked')).toBe('false');
    expect(container.querySelectorAll('.segment-indicator.active')).toHaveLength(1);
    expect(container.querySelectorAll('.segment-card-hint')).toHaveLength(1);
    fireEvent.click(first);
    fireEvent.click(second);
    expect(onChange.mock.calls).toEqual([['a'], ['b']]);
  });

  it('is one Tab stop, on the chosen card, and the arrows move the focus and the choice', () => {
    const three = [...options, { value: 'c', label: '丙' }];
    const onChange = vi.fn();
    const { rerender } = render(<SegmentGrid value="b" options={three} onChange={onChange} />);
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    radios[1].focus();
    fireEvent.keyDown(radios[1], { key: 'ArrowRight' });
    expect(document.activeElement).toBe(radios[2]);
    fireEvent.keyDown(radios[2], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.keyDown(radios[0], { key: 'Tab' });
    expect(onChange.mock.calls).toEqual([['c'], ['a']]);
    rerender(<SegmentGrid value="none" options={three} onChange={onChange} />);
    expect(screen.getAllByRole('radio').map((r) => r.tabIndex)).toEqual([0, -1, -1]);
  });

  it.each([
    ['ArrowRight', 1, true, 2],
    ['ArrowRight', 2, false, 0],
    ['ArrowLeft', 0, false, 2],
    ['ArrowUp', 1, true, 0],
    ['ArrowUp', 1, false, null],
    ['ArrowDown', 2, true, 0],
    ['Home', 2, false, 0],
    ['End', 0, true, 2],
    ['Enter', 1, true, null],
  ] as const)('%s from %i (up and down %s) moves to %s', (key, index, upDown, target) =>
    expect(arrowTarget(key, index, 3, upDown)).toBe(target),
  );

  it('defaults to three columns', () => {
    render(<SegmentGrid value="x" options={options} onChange={() => {}} />);
    expect(screen.getByRole('radiogroup').style.gridTemplateColumns).toBe(
      'repeat(3, minmax(0, 1fr))',
    );
  });
});

describe('WaveMeter', () => {
  // The stylesheet sizes and colours the meter by these marks.
  it.each([
    [true, true, { active: true, idle: false, compact: true }],
    [false, false, { active: false, idle: true, compact: false }],
  ])('active %s compact %s', (active, compact, marks) => {
    const { container } = render(<WaveMeter values={[0, 0.5]} active={active} compact={compact} />);
    const classes = (container.firstChild as HTMLElement).classList;
    expect({
      active: classes.contains('active'),
      idle: classes.contains('idle'),
      compact: classes.contains('compact'),
    }).toEqual(marks);
  });

  it('draws one span per bar with inline height, the same level as a share, and opacity', () => {
    const { container } = render(<WaveMeter values={[]} active />);
    const bars = container.querySelectorAll<HTMLElement>('.wave-bar-unit');
    expect(bars).toHaveLength(32);
    expect(bars[0].style.height).toBe('12.0%');
    expect(bars[0].style.getPropertyValue('--level')).toBe('0.12');
    expect(Number(bars[0].style.opacity)).toBeCloseTo(0.681, 3);
  });
});
