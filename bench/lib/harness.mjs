// The harness as the command-road benchmarks drive it: one request at a
// time, the raw reply line handed back so that parsing it stays out of the
// timing.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

export class LineHarness {
  constructor(path = process.env.OSTREL_HARNESS) {
    this.child = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.pending = new Map();
    createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const id = Number(/^\{"id":(\d+)/.exec(line)?.[1]);
      const waiter = this.pending.get(id);
      this.pending.delete(id);
      waiter?.(line);
    });
  }
  line(cmd, args) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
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
  #statusKiB(field) {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  }
  close() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}
