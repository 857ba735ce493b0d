// Run before every unit test file. The waits of `findBy…` and `waitFor` end as soon as what they
// wait for is there; their bound is generous because a page loaded on first use is transformed
// then, which takes a while on a loaded machine.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 20_000 });
