// Drives the built ostrel_harness over its JSON-lines interface.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const harness = process.env.OSTREL_HARNESS;

function run(requests) {
  const input = requests.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\n') + '\n';
  const result = spawnSync(harness, { input, encoding: 'utf8', timeout: 30000 });
  assert.equal(result.status, 0, result.stderr);
  const replies = result.stdout.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
  return new Map(replies.map((reply) => [reply.id, reply]));
}

test('every request gets one reply line, in completion order, then the harness exits', () => {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-harness-'));
  const replies = run([
    { id: 1, cmd: 'is_packaged_msix' },
    { id: 2, cmd: 'is_packaged_msix', args: [1, 2] },
    { id: 3, cmd: 'list_table', args: {} },
    { id: 4, cmd: 'ping_connection', args: { connectionId: 'x' } },
    { id: 5, cmd: 'disconnect' },
    { id: 6, cmd: 'write_file', args: { path: join(dir, 'out.csv'), content: 'a,b\n1,2\n' } },
    { id: 7, cmd: 'write_file', args: { path: join(dir, 'out.exe'), content: '' } },
    {
      id: 8,
      cmd: 'test_connection',
      args: { config: { id: 'o', name: 'o', driver: 'oracle', host: '', port: 0, username: '', password: '' } },
    },
  ]);
  assert.equal(replies.size, 8);
  assert.deepEqual(replies.get(1), { id: 1, ok: true, value: false });
  assert.deepEqual(replies.get(2), { id: 2, ok: true, value: false });
  assert.deepEqual(replies.get(3), { id: 3, ok: false, error: 'Command list_table not found' });
  assert.deepEqual(replies.get(4), { id: 4, ok: false, error: 'Connection not found: x' });
  assert.deepEqual(replies.get(5), {
    id: 5,
    ok: false,
    error: 'invalid args `connectionId` for command `disconnect`: command disconnect missing required key connectionId',
  });
  assert.deepEqual(replies.get(6), { id: 6, ok: true, value: null });
  assert.equal(readFileSync(join(dir, 'out.csv'), 'utf8'), 'a,b\n1,2\n');
  assert.equal(
    replies.get(7).error,
    "Invalid input: File extension '.exe' is not allowed. Allowed: csv, json, sql, txt, md, log",
  );
  assert.match(replies.get(8).error, /^Database error: Oracle support is not available in this build\./);
});

test('a line that is not a request object is answered without stopping the harness', () => {
  const replies = run(['not json', { id: 9, cmd: 'is_packaged_msix' }]);
  assert.equal(replies.get(9).value, false);
  assert.equal(replies.get(null).ok, false);
});

test('a request nested too deeply is refused with its id, and the harness goes on', () => {
  const nested = (depth, inner = '') => '['.repeat(depth) + inner + ']'.repeat(depth);
  // The request object is the first level, its `args` the second.
  const line = (id, args) => `{"id":${JSON.stringify(id)},"cmd":"is_packaged_msix","args":${args}}`;
  const tooDeep = { ok: false, error: 'Invalid input: nested too deeply' };
  const cases = [
    { id: 1, text: line(1, nested(511)), reply: { ok: true, value: false } },
    { id: 2, text: line(2, nested(512)), reply: tooDeep },
    { id: 3, text: line(3, nested(100000)), reply: tooDeep },
    {
      id: 4,
      text: `{"cmd":"list_tables","args":{"connectionId":"x","database":${nested(100000, '"]"')}},"id":4}`,
      reply: tooDeep,
    },
    { id: 'text id', text: line('text id', `{"a":${nested(100000)}}`), reply: tooDeep },
    // Brackets inside strings are no nesting.
    { id: 5, text: line(5, `{"s":"${'['.repeat(100000)}"}`), reply: { ok: true, value: false } },
    { id: 6, text: '{"id": 6, "cmd": oops}', reply: { ok: false, error: 'harness: request line is not a JSON object' } },
    { id: 7, text: `{"id":7,"cmd":"is_packaged_msix","args":${nested(100000)}`, reply: tooDeep },
  ];
  const replies = run([...cases.map((c) => c.text), { id: 8, cmd: 'is_packaged_msix' }]);
  for (const c of cases) assert.deepEqual(replies.get(c.id), { id: c.id, ...c.reply }, `request ${c.id}`);
  assert.deepEqual(replies.get(8), { id: 8, ok: true, value: false });
  assert.equal(replies.size, cases.length + 1);
});
