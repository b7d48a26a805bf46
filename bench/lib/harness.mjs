// The harness as the command-road benchmarks drive it: one request at a
// time, the raw reply line handed back so that parsing it stays out of the
// timing.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

const NEWLINE = 0x0a;

export class LineHarness {
  constructor(path = process.env.OSTREL_HARNESS) {
    this.child = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.pending = new Map();
    this.parts = [];
    this.child.stdout.on('data', (chunk) => this.#take(chunk));
  }
  // Lines are split on the raw bytes; a reply is turned into text only when
  // its caller wants the text.
  #take(chunk) {
    let from = 0;
    for (let end = chunk.indexOf(NEWLINE); end !== -1; end = chunk.indexOf(NEWLINE, from)) {
      this.parts.push(chunk.subarray(from, end));
      this.#finish(this.parts);
      this.parts = [];
      from = end + 1;
    }
    if (from < chunk.length) this.parts.push(chunk.subarray(from));
  }
  #finish(parts) {
    const head = Buffer.concat(parts.slice(0, 4)).subarray(0, 32).toString('latin1');
    const id = Number(/^\{"id":(\d+)/.exec(head)?.[1]);
    const waiter = this.pending.get(id);
    this.pending.delete(id);
    if (!waiter) return;
    if (waiter.asText) waiter.resolve(Buffer.concat(parts).toString('utf8'));
    else waiter.resolve(parts.reduce((sum, part) => sum + part.length, 0));
  }
  #send(cmd, args, asText) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, { resolve, asText });
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }
  // The reply line as text.
  line(cmd, args) {
    return this.#send(cmd, args, true);
  }
  // Only the reply line's length in bytes, as a bare client that reads a
  // result without decoding it.
  bytes(cmd, args) {
    return this.#send(cmd, args, false);
  }
  async call(cmd, args) {
    const reply = JSON.parse(await this.line(cmd, args));
    if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
    return reply.value;
  }
  // The harness process's resident memory now and at its peak.
  currentRssBytes() {
    return this.#statusKiB('VmRSS') * 1024;
  }
  peakRssBytes() {
    return this.#statusKiB('VmHWM') * 1024;
  }
  // Starts the peak over from the memory resident now.
  resetPeakRss() {
    writeFileSync(`/proc/${this.child.pid}/clear_refs`, '5');
  }
  #statusKiB(field) {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  }
  close() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}
