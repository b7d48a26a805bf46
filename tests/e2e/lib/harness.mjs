// The harness client for the end-to-end tests: each reply, and the
// harness's end, waited for within a bound that fails the test naming the
// request and ends the harness (tests/e2e/lib/bounds.mjs).
import { Harness as Client } from '../../harness/client.mjs';
import { bounded, endTree, holdProgram, limits } from './bounds.mjs';

export class Harness extends Client {
  constructor() {
    let harness;
    const stopped = () => {
      harness.ended = true;
      endTree(harness.child.pid);
    };
    super({ bound: (promise, what) => bounded(promise, limits.harnessReplyMs, what, { stopped }) });
    harness = this;
    this.ended = false;
    const letGo = holdProgram(this.child.pid, 'a harness');
    this.child.once('exit', letGo);
  }

  // A harness a bound has ended has nothing more to say; its test fails
  // with the bound's own error.
  async close() {
    if (!this.ended) await super.close();
  }
}
