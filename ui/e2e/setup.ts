// Run in every browser test file: its browser goes with its last test.
import { afterAll } from 'vitest';
import { closeBrowser } from './browser';

afterAll(closeBrowser);
