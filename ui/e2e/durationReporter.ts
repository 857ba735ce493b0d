// Names every browser test with its duration as it ends, and at the end the slowest ones with
// their limits, so that a test creeping towards its limit shows in the log before it fails. The
// failed tests come last, with their first error, so that the tail of a CI log names them.
import type { Reporter, TestCase, TestModule } from 'vitest/node';

const SLOWEST = 10;
const ERROR_LINES = 12;

interface Timed {
  name: string;
  ms: number;
  limit: number;
}

export default class DurationReporter implements Reporter {
  private readonly timed: Timed[] = [];
  private readonly failed: string[] = [];

  constructor(private readonly defaultLimit: number) {}

  onTestCaseResult(test: TestCase): void {
    const ms = test.diagnostic()?.duration ?? 0;
    const limit = test.options.timeout ?? this.defaultLimit;
    const name = `${test.module.relativeModuleId} > ${test.fullName}`;
    this.timed.push({ name, ms, limit });
    const result = test.result();
    if (result.state === 'failed') {
      const error = result.errors?.[0];
      const text = error ? (error.stack ?? error.message ?? String(error)) : 'no error recorded';
      this.failed.push(`${name}\n${text.split('\n').slice(0, ERROR_LINES).join('\n')}`);
    }
    console.log(
      `${result.state.padEnd(7)} ${(ms / 1000).toFixed(1).padStart(6)} s of ${limit / 1000} s  ${name}`,
    );
  }

  onTestRunEnd(_modules: ReadonlyArray<TestModule>): void {
    const slowest = [...this.timed].sort((a, b) => b.ms - a.ms).slice(0, SLOWEST);
    console.log(`\nSlowest ${slowest.length} browser tests (duration, share of the limit):`);
    for (const t of slowest) {
      console.log(
        `${(t.ms / 1000).toFixed(1).padStart(6)} s  ${((100 * t.ms) / t.limit).toFixed(0).padStart(3)} % of ${t.limit / 1000} s  ${t.name}`,
      );
    }
    if (this.failed.length === 0) return;
    console.log(`\nFailed browser tests (${this.failed.length}):`);
    for (const f of this.failed) console.log(`\n${f}`);
  }
}
