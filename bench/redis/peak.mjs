// The memory a large console reply holds: execute_query of LRANGE on a list
// of 1 MiB elements, through ostrel_harness, for lists of a few hundred MiB
// to past the reply budget (512 MiB). Prints, per size, what the harness
// answered, its resident peak and its growth over the memory before the
// query, and the growth's ratio to the list's bytes. Sizes in MiB come from
// PEAK_MIB (default 400,600,1200). Prints figures only.
import { execFileSync } from 'node:child_process';
import { LineHarness } from '../lib/harness.mjs';

const sizes = (process.env.PEAK_MIB ?? '400,600,1200').split(',').map(Number);
const MiB = 1024 * 1024;
const DATABASE = '3';
const KEY = 'bench:peak';
const env = (name) => process.env[`OSTREL_TEST_REDIS_${name}`];

function cli(...args) {
  return execFileSync('redis-cli', ['--no-auth-warning', '-h', '127.0.0.1', '-p', env('PORT'),
    '--user', env('USER'), '--pass', env('PASSWORD'), '-n', DATABASE, ...args], { encoding: 'utf8' }).trim();
}

// The server builds the list itself: a GiB through redis-cli would take minutes.
function seed(mib) {
  cli('DEL', KEY);
  const script = "local v = string.rep('v', 1048576) " +
    'for i = 1, tonumber(ARGV[1]) do redis.call("RPUSH", KEYS[1], v) end ' +
    'return redis.call("LLEN", KEYS[1])';
  return Number(cli('EVAL', script, '1', KEY, String(mib)));
}

// A fresh harness per size, warmed up on a small command: what a large reply
// leaves allocated would hide the next one's peak.
async function queryPeak() {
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
    const line = await harness.line('execute_query', { ...args, query: `LRANGE ${KEY} 0 -1` });
    const peak = harness.peakRssBytes();
    // Only a refusal is parsed: the reply of a list that fits is hundreds of MiB.
    const refusal = line.length < MiB ? JSON.parse(line) : null;
    const answer = refusal && !refusal.ok ? `refused: ${refusal.error.slice(0, 44)}`
      : `answered ${(Buffer.byteLength(line) / MiB).toFixed(0)} MiB`;
    return { answer, peak, growth: peak - baseline };
  } finally {
    await harness.close();
  }
}

console.log('Redis console LRANGE of a list of 1 MiB elements through execute_query:');
try {
  for (const mib of sizes) {
    const elements = seed(mib);
    const { answer, peak, growth } = await queryPeak();
    console.log(`  list ${elements} MiB   ${answer}   peak ${(peak / MiB).toFixed(0)} MiB   ` +
      `growth +${(growth / MiB).toFixed(0)} MiB   ratio to the list ${(growth / (elements * MiB)).toFixed(2)}`);
  }
} finally {
  cli('DEL', KEY);
}
