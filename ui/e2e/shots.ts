// Screenshots for a person to look at, kept in e2e-output/ (not part of the build).
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';

const outputDir = fileURLToPath(new URL('../e2e-output/', import.meta.url));

export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: `${outputDir}${name}.png` });
}
