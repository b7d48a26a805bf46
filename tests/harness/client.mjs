// A client of the built ostrel_harness: one JSON request per line in, one
// reply per line out. OSTREL_HARNESS names the binary; the build tree's is
// the default.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

const harnessPath =
  process.env.OSTREL_HARNESS ?? resolve(import.meta.dirname, '../../build/tests/ostrel_harness');

// One harness process, one request at a time (it answers in completion
// order, so a script whose steps depend on each other waits for each reply).
// `bound(promise, what)`, when given, bounds each reply and the harness's
// end: it settles as `promise` does or fails naming `what`.
export class Harness {
  constructor({ bound = (promise) => promise } = {}) {
    this.bound = bound;
    // Its errors pass through this process rather than holding its output
    // open: a harness left running by a test process that was ended never
    // keeps the test runner waiting for that output's end.
    this.child = spawn(harnessPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => process.stderr.write(chunk));
    this.nextId = 1;
    this.pending = new Map();
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const reply = JSON.parse(line);
      const waiter = this.pending.get(reply.id);
      if (waiter) {
        this.pending.delete(reply.id);
        waiter(reply, line);
      }
    });
  }

  // The reply's value; a failure rejects with the error text.
  async call(cmd, args) {
    const reply = await this.reply(cmd, args);
    if (!reply.ok) throw new Error(`${cmd} failed: ${reply.error}`);
    return reply.value;
  }

  // The error text of a call that must fail.
  async failure(cmd, args) {
    const reply = await this.reply(cmd, args);
    assert.equal(reply.ok, false, `${cmd} should fail`);
    return reply.error;
  }

  reply(cmd, args) {
    const id = this.nextId++;
    const replied = new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    return this.bound(replied, `the harness's reply to ${cmd} ${summary(JSON.stringify(args ?? null))}`);
  }

  // The reply line as the harness wrote it, for a request whose args are
  // given as JSON text: numbers past a double's digits travel both ways
  // untouched by JSON.parse and JSON.stringify.
  rawReply(cmd, argsText) {
    const id = this.nextId++;
    const replied = new Promise((resolve) => {
      this.pending.set(id, (_reply, line) => resolve(line));
      this.child.stdin.write(`{"id":${id},"cmd":${JSON.stringify(cmd)},"args":${argsText}}\n`);
    });
    return this.bound(replied, `the harness's reply to ${cmd} ${summary(argsText)}`);
  }

  async close() {
    const exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.stdin.end();
    assert.equal(await this.bound(exited, 'the harness to end once its input ended'), 0);
  }
}

// A request's arguments cut short for a message, with no password in it.
const summary = (argsText) => argsText.replace(/"password":"(?:[^"\\]|\\.)*"/g, '"password":"..."').slice(0, 160);
