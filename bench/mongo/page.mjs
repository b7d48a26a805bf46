// get_rows of 100 documents through the harness vs pymongo's find of the
// same page, each repeated; medians and their ratio (aim at most 1.3).
import { execFileSync } from 'node:child_process';
import { Harness } from '../../tests/harness/client.mjs';

const ROUNDS = 300;
const WARMUP = 30;
const database = `bench_${process.pid}`;
const env = (name) => process.env[`OSTREL_TEST_MONGO_${name}`];
const config = {
  id: 'bench-mongo', name: 'bench', driver: 'mongodb', host: env('HOST'), port: Number(env('PORT')),
  username: env('USER'), password: env('PASSWORD'), database,
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const harness = new Harness();
await harness.call('connect', { config });
const documents = Array.from({ length: 100 }, (_, i) => ({
  _id: i, name: `name ${i}`, n: i * 3, price: { $numberDecimal: `${i}.25` }, when: { $date: '2024-05-01T12:00:00Z' },
  tags: ['a', 'b'], nested: { k: i, s: 'text' }, flag: i % 2 === 0,
}));
await harness.call('execute_query', { connectionId: config.id, query: JSON.stringify({ insert: 'page', documents }) });

const times = [];
for (let i = 0; i < WARMUP + ROUNDS; i++) {
  const started = process.hrtime.bigint();
  const page = await harness.call('get_rows', { connectionId: config.id, database, table: 'page', limit: 100, offset: 0, filters: [] });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (page.rows.length !== 100) throw new Error(`expected 100 rows, got ${page.rows.length}`);
  if (i >= WARMUP) times.push(ms);
}
await harness.close();

// pymongo reads the same page and turns it into JSON text, as the UI needs it.
const python = `
import json, os, sys, time, urllib.parse
import pymongo
from bson import json_util
e = os.environ
url = "mongodb://%s:%s@%s:%s/" % (urllib.parse.quote_plus(e["OSTREL_TEST_MONGO_USER"]),
    urllib.parse.quote_plus(e["OSTREL_TEST_MONGO_PASSWORD"]), e["OSTREL_TEST_MONGO_HOST"], e["OSTREL_TEST_MONGO_PORT"])
col = pymongo.MongoClient(url, authMechanism="SCRAM-SHA-256")["${database}"]["page"]
def timed(to_json):
    times = []
    for i in range(${WARMUP + ROUNDS}):
        t = time.perf_counter()
        docs = list(col.find({}).limit(100).skip(0))
        if to_json: json_util.dumps(docs)
        ms = (time.perf_counter() - t) * 1000
        if len(docs) != 100: sys.exit("expected 100 documents")
        if i >= ${WARMUP}: times.append(ms)
    return times
print(json.dumps([timed(False), timed(True)]))
`;
const [findOnly, findAndJson] = JSON.parse(execFileSync('/usr/bin/python3', ['-c', python], { encoding: 'utf8' }));

const ours = median(times);
const bare = median(findOnly);
const asJson = median(findAndJson);
console.log(`100-document page, median of ${ROUNDS}: harness get_rows ${ours.toFixed(3)} ms (JSON reply included)`);
console.log(`pymongo find ${bare.toFixed(3)} ms; find and JSON text ${asJson.toFixed(3)} ms`);
console.log(`ratio harness/pymongo find ${(ours / bare).toFixed(2)} (aim <= 1.3); to find and JSON ${(ours / asJson).toFixed(2)}`);
