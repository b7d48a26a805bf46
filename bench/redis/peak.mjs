// The memory a large console reply holds, beside the reply budget (512 MiB):
// execute_query through ostrel_harness of replies of four shapes, each from
// below the budget to past it: LRANGE of a list of 1 MiB elements, GET of one
// large value, a script's array of many small integers, and a script's
// arrays nested in arrays. Prints, per reply, what the harness answered, its
// resident peak, the peak's ratio to the budget (the aim: at most 1.5) and
// its growth over the memory before the query. Sizes come from PEAK_MIB
// (default 400,600,1200), VALUE_MIB (200,400), INTEGERS (4000000,20000000)
// and NESTED (400000,1000000). Prints figures only.
import { execFileSync } from 'node:child_process';
import { LineHarness } from '../lib/harness.mjs';

const MiB = 1024 * 1024;
const BUDGET = 512 * MiB;
const AIM = 1.5;
const DATABASE = '3';
const KEY = 'bench:peak';
const env = (name) => process.env[`OSTREL_TEST_REDIS_${name}`];
const sizes = (name, fallback) => (process.env[name] ?? fallback).split(',').map(Number);

function cli(...args) {
  return execFileSync('redis-cli', ['--no-auth-warning', '-h', '127.0.0.1', '-p', env('PORT'),
    '--user', env('USER'), '--pass', env('PASSWORD'), '-n', DATABASE, ...args],
  { encoding: 'utf8', maxBuffer: 64 * MiB }).trim();
}

// The server builds the values itself: a GiB through redis-cli would take minutes.
function seedList(mib) {
  cli('DEL', KEY);
  const script = "local v = string.rep('v', 1048576) " +
    'for i = 1, tonumber(ARGV[1]) do redis.call("RPUSH", KEYS[1], v) end ' +
    'return redis.call("LLEN", KEYS[1])';
  return Number(cli('EVAL', script, '1', KEY, String(mib)));
}

function seedValue(mib) {
  cli('DEL', KEY);
  cli('EVAL', "return redis.call('SET', KEYS[1], string.rep('v', tonumber(ARGV[1])))", '1', KEY, String(mib * MiB));
}

const INTEGERS = 'local t = {} for i = 1, tonumber(ARGV[1]) do t[i] = i end return t';
const NESTED = "local t = {} for i = 1, tonumber(ARGV[1]) do t[i] = {i, {'a', {i}}} end return t";
const evalLine = (script, count) => `EVAL "${script}" 0 ${count}`;

// A fresh harness per reply, warmed up on a small command: what a large reply
// leaves allocated would hide the next one's peak.
async function queryPeak(query) {
  const harness = new LineHarness();
  try {
    const config = {
      id: 'peak', name: 'peak', driver: 'redis', host: '127.0.0.1', port: Number(env('PORT')),
      username: env('USER'), password: env('PASSWORD'),
    };
    await harness.call('connect', { config });
    const args = { connectionId: 'peak', database: DATABASE };
    await harness.call('execute_query', { ...args, query: 'PING' });
    const baseline = harness.currentRssBytes();
    harness.resetPeakRss();
    const line = await harness.line('execute_query', { ...args, query });
    const peak = harness.peakRssBytes();
    // Only a refusal is parsed: the reply of a result that fits is hundreds of MiB.
    const refusal = line.length < MiB ? JSON.parse(line) : null;
    const answer = refusal && !refusal.ok ? `refused: ${refusal.error.slice(0, 44)}`
      : `answered ${(Buffer.byteLength(line) / MiB).toFixed(0)} MiB`;
    return { answer, peak, growth: peak - baseline };
  } finally {
    await harness.close();
  }
}

function print(label, { answer, peak, growth }) {
  const ratio = peak / BUDGET;
  console.log(`  ${label.padEnd(30)} ${answer.padEnd(56)} peak ${(peak / MiB).toFixed(0).padStart(5)} MiB` +
    `   ${ratio.toFixed(2)} of the budget${ratio <= AIM ? '' : ' (over the aim)'}` +
    `   growth +${(growth / MiB).toFixed(0)} MiB`);
}

console.log(`Redis console replies through execute_query: the harness's resident peak beside the ` +
  `reply budget (${BUDGET / MiB} MiB; aim: at most ${AIM} times it):`);
try {
  for (const mib of sizes('PEAK_MIB', '400,600,1200')) {
    const elements = seedList(mib);
    print(`LRANGE of ${elements} x 1 MiB`, await queryPeak(`LRANGE ${KEY} 0 -1`));
  }
  for (const mib of sizes('VALUE_MIB', '200,400')) {
    seedValue(mib);
    print(`GET of one ${mib} MiB value`, await queryPeak(`GET ${KEY}`));
  }
  for (const count of sizes('INTEGERS', '4000000,20000000'))
    print(`${count} integers`, await queryPeak(evalLine(INTEGERS, count)));
  for (const count of sizes('NESTED', '400000,1000000'))
    print(`${count} x [i, ["a", [i]]]`, await queryPeak(evalLine(NESTED, count)));
} finally {
  cli('DEL', KEY);
}
