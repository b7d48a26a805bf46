// A small MongoDB wire-protocol server for the driver tests: it answers the
// handshake and the commands the driver and its test clients send, keeps the
// documents in memory with their BSON types intact, matches filters with
// mingo, and records every command it receives so tests can read back the
// exact documents (and value types) a client sent.
//
//   node server.mjs --port PORT --user USER --password-file FILE [--listen ADDRESS]
//
// Every command but the handshake, ping and the SASL exchange needs a
// connection authenticated with SCRAM-SHA-256 as USER. It listens on
// 127.0.0.1 unless told another address (a test's private network, where
// a name answers several loopback addresses in turn).
import { createHash, createHmac, pbkdf2Sync, randomBytes, timingSafeEqual } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { Binary, Double, Int32, Long, ObjectId, deserialize, serialize } from 'bson';
import { Query } from 'mingo';

const OP_REPLY = 1;
const OP_QUERY = 2004;
const OP_MSG = 2013;
const MAX_WIRE_VERSION = 17;
const FIRST_BATCH = 101;

function options(argv) {
  const read = (name) => {
    const at = argv.indexOf(`--${name}`);
    if (at < 0 || at + 1 >= argv.length) throw new Error(`missing --${name}`);
    return argv[at + 1];
  };
  return {
    port: Number(read('port')),
    user: read('user'),
    password: readFileSync(read('password-file'), 'utf8').trim(),
    listen: argv.includes('--listen') ? read('listen') : '127.0.0.1',
  };
}

const settings = options(process.argv);
// libmongoc accepts only the salt length a real server uses for SHA-256.
const salt = randomBytes(28);
const iterations = 4096;
const saltedPassword = pbkdf2Sync(settings.password, salt, iterations, 32, 'sha256');

// ---- storage ------------------------------------------------------------------

const databases = new Map(); // name -> Map(collection -> documents)
const recorded = []; // every command received, as the raw document
const handshakeClients = [];
const cursors = new Map(); // id text -> remaining documents
let nextCursor = 1n;

function collection(db, name, create) {
  let collections = databases.get(db);
  if (!collections) {
    if (!create) return [];
    collections = new Map();
    databases.set(db, collections);
  }
  let documents = collections.get(name);
  if (!documents) {
    if (!create) return [];
    documents = [];
    collections.set(name, documents);
  }
  return documents;
}

// The view mingo matches on: numbers of every BSON type as JS numbers, so
// 5, 5.0 and NumberLong(5) are equal as they are on a real server; every
// other value (ObjectId, Date, strings) as it is, so type brackets hold.
function matchView(value) {
  if (value instanceof Int32 || value instanceof Double) return value.valueOf();
  if (value instanceof Long) return value.toNumber();
  if (value && value._bsontype === 'Decimal128') return Number(value.toString());
  if (Array.isArray(value)) return value.map(matchView);
  if (value && typeof value === 'object' && value.constructor === Object) {
    const view = {};
    for (const [key, inner] of Object.entries(value)) view[key] = matchView(inner);
    return view;
  }
  return value;
}

function matcher(filter) {
  const query = new Query(matchView(filter ?? {}));
  return (document) => query.test(matchView(document));
}

// ---- update documents ---------------------------------------------------------------

function splitPath(path) {
  return path.split('.');
}

function setPath(document, path, value) {
  const parts = splitPath(path);
  let target = document;
  for (const part of parts.slice(0, -1)) {
    if (target[part] === null || typeof target[part] !== 'object') target[part] = {};
    target = target[part];
  }
  target[parts.at(-1)] = value;
}

function getPath(document, path) {
  let target = document;
  for (const part of splitPath(path)) {
    if (target === null || typeof target !== 'object' || !(part in target)) return undefined;
    target = target[part];
  }
  return target;
}

function unsetPath(document, path) {
  const parts = splitPath(path);
  const parent = parts.length === 1 ? document : getPath(document, parts.slice(0, -1).join('.'));
  if (parent && typeof parent === 'object') delete parent[parts.at(-1)];
}

class CommandError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// ---- update pipelines -------------------------------------------------------------
// The part of the aggregation language an update pipeline of the driver
// uses: $replaceWith (and $replaceRoot) stages whose expressions are field
// paths, $$ROOT, $literal, $setField, $unsetField and $getField, with the real
// server's rules: a string beginning with "$" is a field path, $setField's
// field must be a string constant (wrapped in $literal when it begins with
// "$"), and the result must be a document that keeps its _id.

const REMOVE = Symbol('$$REMOVE');
const isPlainObject = (value) => value !== null && typeof value === 'object' && value.constructor === Object;

function fieldName(expression) {
  const name = isPlainObject(expression) && Object.keys(expression).length === 1 && '$literal' in expression
    ? expression.$literal
    : expression;
  if (typeof name !== 'string') throw new CommandError(4161106, "$setField requires 'field' to evaluate to type String");
  if (name.startsWith('$') && name === expression) {
    throw new CommandError(4161108, "'$setField' field path must not start with '$'; use $literal");
  }
  return name;
}

function withField(input, name, value) {
  if (input === null || input === undefined) return null;
  if (!isPlainObject(input)) throw new CommandError(4161105, "$setField requires 'input' to evaluate to type Object");
  const next = {};
  let placed = false;
  for (const [key, inner] of Object.entries(input)) {
    if (key !== name) next[key] = inner;
    else if (value !== REMOVE) {
      next[key] = value;
      placed = true;
    }
  }
  if (!placed && value !== REMOVE && value !== undefined) next[name] = value;
  return next;
}

function evaluate(expression, root) {
  if (typeof expression === 'string') {
    if (expression === '$$ROOT' || expression === '$$CURRENT') return root;
    if (expression === '$$REMOVE') return REMOVE;
    if (expression.startsWith('$$')) throw new CommandError(17276, `Use of undefined variable: ${expression.slice(2)}`);
    if (expression.startsWith('$')) return getPath(root, expression.slice(1));
    return expression;
  }
  if (Array.isArray(expression)) return expression.map((inner) => evaluate(inner, root));
  if (!isPlainObject(expression)) return expression;
  const keys = Object.keys(expression);
  if (keys.length === 1 && keys[0].startsWith('$')) {
    const args = expression[keys[0]];
    switch (keys[0]) {
      case '$literal': return args;
      case '$setField':
        return withField(evaluate(args.input, root), fieldName(args.field), evaluate(args.value, root));
      case '$unsetField': return withField(evaluate(args.input, root), fieldName(args.field), REMOVE);
      case '$getField': {
        const input = args.input === undefined ? root : evaluate(args.input, root);
        return isPlainObject(input) ? input[fieldName(args.field ?? args)] : undefined;
      }
      default: throw new CommandError(168, `Unrecognized expression '${keys[0]}'`);
    }
  }
  const object = {};
  for (const [key, inner] of Object.entries(expression)) {
    if (key.startsWith('$')) throw new CommandError(16410, `FieldPath field names may not start with '$'`);
    const value = evaluate(inner, root);
    if (value !== undefined && value !== REMOVE) object[key] = value;
  }
  return object;
}

function applyPipeline(document, stages) {
  let root = deserialize(serialize(document), { promoteValues: false });
  for (const stage of stages) {
    const [name] = Object.keys(stage);
    let replacement;
    if (name === '$replaceWith') replacement = evaluate(stage.$replaceWith, root);
    else if (name === '$replaceRoot') replacement = evaluate(stage.$replaceRoot.newRoot, root);
    else throw new CommandError(40324, `Unrecognized pipeline stage name: '${name}'`);
    if (!isPlainObject(replacement)) {
      throw new CommandError(40228, "'replacement document' must evaluate to an object");
    }
    root = replacement;
  }
  if (!sameBytes({ _id: root._id }, { _id: document._id })) {
    throw new CommandError(66, "Performing an update on the path '_id' would modify the immutable field '_id'");
  }
  return root;
}

function applyUpdate(document, update) {
  if (Array.isArray(update)) return applyPipeline(document, update);
  const keys = Object.keys(update);
  if (keys.length === 0 || !keys[0].startsWith('$')) {
    // A replacement keeps the stored _id and takes every other field anew.
    const replaced = { _id: document._id };
    for (const [key, value] of Object.entries(update)) if (key !== '_id') replaced[key] = value;
    return replaced;
  }
  const next = deserialize(serialize(document), { promoteValues: false });
  for (const [operator, fields] of Object.entries(update)) {
    for (const [path, value] of Object.entries(fields)) {
      if (path === '_id' || path.startsWith('_id.')) throw new CommandError(66, "Performing an update on the path '_id' would modify the immutable field '_id'");
      if (splitPath(path).some((part) => part.startsWith('$'))) {
        throw new CommandError(52, `The dollar ($) prefixed field '${path}' in '${path}' is not valid for storage.`);
      }
      switch (operator) {
        case '$set': setPath(next, path, value); break;
        case '$unset': unsetPath(next, path); break;
        case '$rename': {
          const moved = getPath(next, path);
          if (moved !== undefined) {
            unsetPath(next, path);
            setPath(next, String(value), moved);
          }
          break;
        }
        case '$inc': {
          const current = matchView(getPath(next, path) ?? new Int32(0));
          setPath(next, path, new Double(current + matchView(value)));
          break;
        }
        default: throw new CommandError(9, `Unknown modifier: ${operator}`);
      }
    }
  }
  return next;
}

const sameBytes = (a, b) => Buffer.compare(serialize(a), serialize(b)) === 0;

// ---- commands -----------------------------------------------------------------

function hello(body, connection) {
  const reply = {
    helloOk: true,
    ismaster: true,
    isWritablePrimary: true,
    maxBsonObjectSize: 16 * 1024 * 1024,
    maxMessageSizeBytes: 48000000,
    maxWriteBatchSize: 100000,
    localTime: new Date(),
    connectionId: connection.id,
    minWireVersion: 0,
    maxWireVersion: MAX_WIRE_VERSION,
    readOnly: false,
  };
  if (typeof body.saslSupportedMechs === 'string') reply.saslSupportedMechs = ['SCRAM-SHA-256'];
  if (body.client) handshakeClients.push(body.client);
  return reply;
}

const hmac = (key, text) => createHmac('sha256', key).update(text).digest();
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

function scramFields(text) {
  const fields = {};
  for (const part of text.split(',')) {
    const at = part.indexOf('=');
    if (at > 0) fields[part.slice(0, at)] = part.slice(at + 1);
  }
  return fields;
}

function saslStart(body, connection) {
  if (body.mechanism !== 'SCRAM-SHA-256') throw new CommandError(334, `Unsupported mechanism ${body.mechanism}`);
  const clientFirst = Buffer.from(body.payload.buffer).toString('utf8');
  const bare = clientFirst.slice(clientFirst.indexOf(',', clientFirst.indexOf(',') + 1) + 1);
  const fields = scramFields(bare);
  const user = fields.n.replaceAll('=2C', ',').replaceAll('=3D', '=');
  const nonce = fields.r + randomBytes(18).toString('base64');
  const serverFirst = `r=${nonce},s=${salt.toString('base64')},i=${iterations}`;
  connection.sasl = { user, bare, serverFirst, nonce, skipEmpty: Boolean(body.options?.skipEmptyExchange) };
  return { conversationId: new Int32(1), done: false, payload: new Binary(Buffer.from(serverFirst)) };
}

function saslContinue(body, connection) {
  const sasl = connection.sasl;
  if (!sasl) throw new CommandError(17, 'No SASL session state found');
  if (sasl.verified) {
    connection.sasl = null;
    return { conversationId: new Int32(1), done: true, payload: new Binary(Buffer.alloc(0)) };
  }
  const clientFinal = Buffer.from(body.payload.buffer).toString('utf8');
  const fields = scramFields(clientFinal);
  const withoutProof = clientFinal.slice(0, clientFinal.lastIndexOf(',p='));
  const authMessage = `${sasl.bare},${sasl.serverFirst},${withoutProof}`;
  const clientKey = hmac(saltedPassword, 'Client Key');
  const signature = hmac(sha256(clientKey), authMessage);
  const expected = Buffer.from(clientKey.map((byte, i) => byte ^ signature[i]));
  const proof = Buffer.from(fields.p ?? '', 'base64');
  const good =
    sasl.user === settings.user && fields.r === sasl.nonce && proof.length === expected.length &&
    timingSafeEqual(proof, expected);
  if (!good) {
    connection.sasl = null;
    throw new CommandError(18, 'Authentication failed.');
  }
  connection.authenticated = true;
  sasl.verified = true;
  const serverSignature = hmac(hmac(saltedPassword, 'Server Key'), authMessage).toString('base64');
  const done = sasl.skipEmpty;
  if (done) connection.sasl = null;
  return { conversationId: new Int32(1), done, payload: new Binary(Buffer.from(`v=${serverSignature}`)) };
}

function cursorReply(ns, documents, batchSize, single, first) {
  const size = batchSize > 0 ? batchSize : FIRST_BATCH;
  const batch = documents.slice(0, size);
  let id = Long.fromNumber(0);
  if (!single && documents.length > size) {
    id = Long.fromBigInt(nextCursor++);
    cursors.set(id.toString(), { ns, documents: documents.slice(size) });
  }
  return { cursor: { [first ? 'firstBatch' : 'nextBatch']: batch, id, ns }, ok: 1 };
}

const integer = (value) => (value === undefined || value === null ? 0 : Number(matchView(value)));

function find(body) {
  const db = body.$db;
  let documents = collection(db, body.find, false).filter(matcher(body.filter));
  documents = documents.slice(integer(body.skip));
  let limit = integer(body.limit);
  if (limit < 0) limit = -limit;
  if (limit > 0) documents = documents.slice(0, limit);
  const single = body.singleBatch === true || integer(body.limit) < 0;
  return cursorReply(`${db}.${body.find}`, documents, integer(body.batchSize), single, true);
}

function getMore(body) {
  const key = body.getMore.toString();
  const cursor = cursors.get(key);
  if (!cursor) throw new CommandError(43, `cursor id ${key} not found`);
  cursors.delete(key);
  const reply = cursorReply(cursor.ns, cursor.documents, integer(body.batchSize), false, false);
  return reply;
}

function insert(body) {
  const documents = collection(body.$db, body.insert, true);
  const writeErrors = [];
  let n = 0;
  (body.documents ?? []).forEach((document, index) => {
    const stored = document._id === undefined ? { _id: new ObjectId(), ...document } : document;
    // As a unique index compares: a stored regular expression is a value,
    // not a pattern that "abc" would match.
    const same = matcher({ _id: { $eq: stored._id } });
    if (documents.some(same)) {
      writeErrors.push({ index, code: 11000, errmsg: `E11000 duplicate key error collection: ${body.$db}.${body.insert} index: _id_` });
      return;
    }
    documents.push(stored);
    n += 1;
  });
  return writeErrors.length ? { n, writeErrors, ok: 1 } : { n, ok: 1 };
}

function update(body) {
  const documents = collection(body.$db, body.update, false);
  let n = 0;
  let nModified = 0;
  const writeErrors = [];
  (body.updates ?? []).forEach((statement, index) => {
    try {
      const matches = matcher(statement.q);
      for (let i = 0; i < documents.length; i++) {
        if (!matches(documents[i])) continue;
        const next = applyUpdate(documents[i], statement.u);
        n += 1;
        if (!sameBytes(next, documents[i])) {
          documents[i] = next;
          nModified += 1;
        }
        if (statement.multi !== true) break;
      }
    } catch (error) {
      if (!(error instanceof CommandError)) throw error;
      writeErrors.push({ index, code: error.code, errmsg: error.message });
    }
  });
  const reply = { n, nModified };
  if (writeErrors.length) reply.writeErrors = writeErrors;
  reply.ok = 1;
  return reply;
}

function remove(body) {
  const documents = collection(body.$db, body.delete, false);
  let n = 0;
  for (const statement of body.deletes ?? []) {
    const matches = matcher(statement.q);
    const one = integer(statement.limit) === 1;
    for (let i = 0; i < documents.length; ) {
      if (matches(documents[i])) {
        documents.splice(i, 1);
        n += 1;
        if (one) break;
      } else {
        i += 1;
      }
    }
  }
  return { n, ok: 1 };
}

function listDatabases() {
  const names = [...databases.entries()].filter(([, collections]) => collections.size > 0).map(([name]) => name);
  return { databases: names.map((name) => ({ name, sizeOnDisk: 0, empty: false })), totalSize: 0, ok: 1 };
}

function listCollections(body) {
  const names = [...(databases.get(body.$db)?.keys() ?? [])];
  const batch = names.map((name) => ({ name, type: 'collection' }));
  return { cursor: { id: Long.fromNumber(0), ns: `${body.$db}.$cmd.listCollections`, firstBatch: batch }, ok: 1 };
}

function drop(body) {
  const removed = databases.get(body.$db)?.delete(body.drop);
  if (!removed) throw new CommandError(26, 'ns not found');
  return { ns: `${body.$db}.${body.drop}`, ok: 1 };
}

// What a test reads back: the commands received that name one collection
// (of one database, when the request names it).
function recordedCommands(body) {
  const wanted = body.recordedCommands;
  const commands = recorded.filter(
    (command) => Object.values(command)[0] === wanted && (body.db === undefined || command.$db === body.db),
  );
  return { commands, ok: 1 };
}

// The client metadata of every handshake so far, oldest first.
function handshakes() {
  return { clients: handshakeClients, ok: 1 };
}

const OPEN_COMMANDS = {
  hello,
  ismaster: hello,
  isMaster: hello,
  ping: () => ({ ok: 1 }),
  buildInfo: () => ({ version: '6.0.0', versionArray: [6, 0, 0, 0], ok: 1 }),
  saslStart,
  saslContinue,
  endSessions: () => ({ ok: 1 }),
  killCursors: (body) => {
    for (const id of body.cursors ?? []) cursors.delete(id.toString());
    return { cursorsKilled: body.cursors ?? [], ok: 1 };
  },
};

const COMMANDS = {
  find,
  getMore,
  insert,
  update,
  delete: remove,
  listDatabases,
  listCollections,
  drop,
  recordedCommands,
  handshakes,
};

function run(body, connection) {
  const name = Object.keys(body)[0];
  if (name !== 'recordedCommands') recorded.push(body);
  try {
    const open = OPEN_COMMANDS[name];
    if (open) return { ok: 1, ...open(body, connection) };
    const command = COMMANDS[name];
    if (!command) throw new CommandError(59, `no such command: '${name}'`);
    if (!connection.authenticated) throw new CommandError(13, `command ${name} requires authentication`);
    return command(body, connection);
  } catch (error) {
    if (!(error instanceof CommandError)) throw error;
    return { ok: 0, errmsg: error.message, code: error.code };
  }
}

// ---- wire protocol ----------------------------------------------------------------

const BSON_OPTIONS = { promoteValues: false };

function cstringEnd(buffer, at) {
  const end = buffer.indexOf(0, at);
  if (end < 0) throw new Error('unterminated cstring');
  return end;
}

function readMsg(payload) {
  const flags = payload.readUInt32LE(0);
  const end = flags & 1 ? payload.length - 4 : payload.length;
  let at = 4;
  let body = null;
  const sequences = [];
  while (at < end) {
    const kind = payload[at++];
    if (kind === 0) {
      const size = payload.readInt32LE(at);
      body = deserialize(payload.subarray(at, at + size), BSON_OPTIONS);
      at += size;
    } else {
      const size = payload.readInt32LE(at);
      const stop = at + size;
      const nameEnd = cstringEnd(payload, at + 4);
      const name = payload.toString('utf8', at + 4, nameEnd);
      const documents = [];
      for (let d = nameEnd + 1; d < stop; ) {
        const docSize = payload.readInt32LE(d);
        documents.push(deserialize(payload.subarray(d, d + docSize), BSON_OPTIONS));
        d += docSize;
      }
      sequences.push([name, documents]);
      at = stop;
    }
  }
  for (const [name, documents] of sequences) body[name] = documents;
  return body;
}

function readQuery(payload) {
  const nameEnd = cstringEnd(payload, 4);
  const ns = payload.toString('utf8', 4, nameEnd);
  const at = nameEnd + 1 + 8;
  const size = payload.readInt32LE(at);
  let body = deserialize(payload.subarray(at, at + size), BSON_OPTIONS);
  if (body.$query) body = body.$query;
  return { ...body, $db: ns.slice(0, ns.indexOf('.')) };
}

function header(length, requestId, responseTo, opCode) {
  const bytes = Buffer.alloc(16);
  bytes.writeInt32LE(length, 0);
  bytes.writeInt32LE(requestId, 4);
  bytes.writeInt32LE(responseTo, 8);
  bytes.writeInt32LE(opCode, 12);
  return bytes;
}

let nextReply = 1;

function replyMsg(responseTo, document) {
  const body = serialize(document);
  const rest = Buffer.concat([Buffer.alloc(4), Buffer.from([0]), body]);
  return Buffer.concat([header(16 + rest.length, nextReply++, responseTo, OP_MSG), rest]);
}

function replyLegacy(responseTo, document) {
  const body = serialize(document);
  const fields = Buffer.alloc(20);
  fields.writeInt32LE(0, 0); // flags
  fields.writeBigInt64LE(0n, 4); // cursor id
  fields.writeInt32LE(0, 12); // starting from
  fields.writeInt32LE(1, 16); // number returned
  return Buffer.concat([header(36 + body.length, nextReply++, responseTo, OP_REPLY), fields, body]);
}

let nextConnection = 1;

const server = createServer((socket) => {
  const connection = { id: nextConnection++, authenticated: false, sasl: null };
  let pending = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 16) {
      const length = pending.readInt32LE(0);
      if (pending.length < length) break;
      const requestId = pending.readInt32LE(4);
      const opCode = pending.readInt32LE(12);
      const payload = pending.subarray(16, length);
      pending = pending.subarray(length);
      try {
        if (opCode === OP_MSG) {
          socket.write(replyMsg(requestId, run(readMsg(payload), connection)));
        } else if (opCode === OP_QUERY) {
          socket.write(replyLegacy(requestId, run(readQuery(payload), connection)));
        } else {
          socket.destroy();
          return;
        }
      } catch (error) {
        const reply = { ok: 0, errmsg: String(error?.message ?? error), code: 1 };
        socket.write(opCode === OP_MSG ? replyMsg(requestId, reply) : replyLegacy(requestId, reply));
      }
    }
  });
  socket.on('error', () => socket.destroy());
});

server.listen(settings.port, settings.listen, () => {
  process.stdout.write(`listening on ${settings.listen}:${settings.port}\n`);
});
