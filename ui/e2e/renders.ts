// Which components of the page render, read from the commits React reports to a developer-tools
// hook installed before the page's scripts: a component rendered in a commit when it is new or
// its props or hook state are not the ones it had. Each rendered component is told by the first
// element it draws (or the element it draws into), so a test can say where the renders were.
import type { Page } from 'playwright-core';

/** From the page's first script on, keeps the commits' rendered components while recording. */
export async function watchRenders(page: Page): Promise<void> {
  await page.addInitScript(() => {
    interface Fiber {
      tag: number;
      child: Fiber | null;
      sibling: Fiber | null;
      return: Fiber | null;
      alternate: Fiber | null;
      memoizedProps: unknown;
      memoizedState: unknown;
      stateNode: unknown;
    }
    // Function, class, forwardRef and simple memo components; 5 is an element, 6 a text.
    const COMPONENTS = new Set([0, 1, 11, 15]);
    const record = { on: false, hosts: [] as Node[] };
    Object.defineProperty(window, '__renders', { value: record });

    const hostOf = (fiber: Fiber): Node | null => {
      for (let f: Fiber | null = fiber.child; f; f = f.child)
        if (f.tag === 5 || f.tag === 6) return f.stateNode as Node;
      for (let f: Fiber | null = fiber.return; f; f = f.return)
        if (f.tag === 5) return f.stateNode as Node;
      return null;
    };
    const walk = (fiber: Fiber) => {
      // A subtree React bailed out of keeps its children: none of them rendered.
      if (fiber.alternate && fiber.child === fiber.alternate.child) return;
      for (let c = fiber.child; c; c = c.sibling) {
        const was = c.alternate;
        const rendered =
          !was || c.memoizedProps !== was.memoizedProps || c.memoizedState !== was.memoizedState;
        if (rendered && COMPONENTS.has(c.tag)) {
          const host = hostOf(c);
          if (host) record.hosts.push(host);
        }
        walk(c);
      }
    };
    let renderers = 0;
    Object.defineProperty(window, '__REACT_DEVTOOLS_GLOBAL_HOOK__', {
      value: {
        supportsFiber: true,
        isDisabled: false,
        inject: () => (renderers += 1),
        checkDCE: () => {},
        onCommitFiberUnmount: () => {},
        onPostCommitFiberRoot: () => {},
        onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
          if (record.on) walk(root.current);
        },
      },
    });
  });
}

type Record = { on: boolean; hosts: Node[] };

export function recordRenders(page: Page, on: boolean): Promise<void> {
  return page.evaluate((value) => {
    const record = (window as unknown as { __renders: Record }).__renders;
    record.on = value;
    if (value) record.hosts = [];
  }, on);
}

/**
 * The recorded renders outside the parts of the page that `allowed` (run in the page) answers,
 * each told by its element's tag and class.
 */
export async function rendersOutside(
  page: Page,
  allowed: () => (Element | null | undefined)[],
): Promise<string[]> {
  const parts = await page.evaluateHandle(allowed);
  return page.evaluate((given) => {
    const inside = given.filter((part): part is Element => part != null);
    const record = (window as unknown as { __renders: Record }).__renders;
    return record.hosts
      .filter((host) => !inside.some((part) => part.contains(host)))
      .map((host) => {
        const element = host instanceof Element ? host : host.parentElement;
        return `${element?.tagName.toLowerCase()}.${element?.getAttribute('class') ?? ''}`;
      });
  }, parts);
}

/** How many renders were recorded, wherever they were. */
export function renderCount(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __renders: Record }).__renders.hosts.length);
}
