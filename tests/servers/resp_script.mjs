// A small scripted Redis-protocol server for replies a fresh real server
// cannot give: RESP3 doubles, attributes, pushes, bad bytes, nested errors,
// SCAN replies with duplicates and names that are not UTF-8, a cursor that
// never ends. The user name given to AUTH picks the behaviour of a few
// commands, so one server serves every case.
//   node resp_script.mjs <port> [<tag>]   (the tag only marks the process)
import net from "node:net";

const port = Number(process.argv[2]);

const simple = (text) => `+${text}\r\n`;
const error = (text) => `-${text}\r\n`;
const int = (n) => `:${n}\r\n`;
const bulk = (value) => {
  const bytes = Buffer.isBuffer(value) ? value : Buffer.from(value, "utf8");
  return Buffer.concat([Buffer.from(`$${bytes.length}\r\n`), bytes, Buffer.from("\r\n")]);
};
const array = (items) => Buffer.concat([Buffer.from(`*${items.length}\r\n`), ...items.map((i) => Buffer.from(i))]);

const fixed = {
  DOUBLE: () => ",1.5\r\n",
  ATTRIBUTE: () => "|1\r\n+ttl\r\n:3600\r\n+value\r\n",
  PUSH: () => ">3\r\n+message\r\n$4\r\nnews\r\n$2\r\nhi\r\n",
  BOOLEAN: () => "#t\r\n",
  BIGNUMBER: () => "(3492890328409238509324850943850943825024385\r\n",
  VERBATIM: () => "=9\r\ntxt:hello\r\n",
  SETREPLY: () => "~2\r\n$1\r\na\r\n:1\r\n",
  BADBYTES: () => bulk(Buffer.from([0x61, 0xff, 0x62])),
  NESTEDERROR: () => "*2\r\n:1\r\n-ERR inner failure\r\n",
  GARBAGE: () => "?what\r\n",
  DEEP: () => "*1\r\n".repeat(1000) + ":1\r\n",
  HUGE: () => "$99999999999\r\n",
};

function configGet(user) {
  const count = { count300: "300", count0: "0", countsimple: null, countmap: "7" }[user];
  if (user === "countsimple") return array([bulk("databases"), simple("4")]);
  if (user === "countmap") return `%1\r\n$9\r\ndatabases\r\n${bulk("7")}`;
  if (user === "configerror") return error("ERR unknown command 'CONFIG'");
  return array([bulk("databases"), bulk(count ?? "2")]);
}

function scan(user) {
  if (user === "endless") return array([bulk("7"), array([])]);
  const keys = [bulk("k2"), bulk("k1"), bulk("k2"), bulk(Buffer.from([0x6b, 0xff]))];
  return array([bulk("0"), array(keys)]);
}

function reply(args, session) {
  const name = String(args[0] ?? "").toUpperCase();
  if (name === "AUTH") {
    session.user = args.length > 2 ? String(args[1]) : "";
    return simple("OK");
  }
  if (name === "SELECT" || name === "SET") return simple("OK");
  if (name === "HELLO") return `%2\r\n$6\r\nserver\r\n$6\r\nscript\r\n$5\r\nproto\r\n:${args[1] ?? 2}\r\n`;
  if (name === "PING") return simple(session.user === "lowerpong" ? "pong" : "PONG");
  if (name === "CONFIG") return configGet(session.user);
  if (name === "SCAN") return scan(session.user);
  if (name === "GET") return bulk("v");
  if (name === "TTL") return int(-1);
  if (fixed[name]) return fixed[name]();
  return error(`ERR unknown command '${name}'`);
}

// Reads one command array of bulk strings (or an inline line); null when
// more bytes are needed.
function parse(buffer) {
  if (buffer.length === 0) return null;
  const lineEnd = (from) => buffer.indexOf("\r\n", from);
  if (buffer[0] !== 0x2a) {
    const end = lineEnd(0);
    if (end < 0) return null;
    return { args: buffer.subarray(0, end).toString().split(/\s+/).filter(Boolean), used: end + 2 };
  }
  let end = lineEnd(0);
  if (end < 0) return null;
  const count = Number(buffer.subarray(1, end).toString());
  let at = end + 2;
  const args = [];
  for (let i = 0; i < count; i++) {
    end = lineEnd(at);
    if (end < 0) return null;
    const size = Number(buffer.subarray(at + 1, end).toString());
    if (buffer.length < end + 2 + size + 2) return null;
    args.push(buffer.subarray(end + 2, end + 2 + size));
    at = end + 2 + size + 2;
  }
  return { args, used: at };
}

const server = net.createServer((socket) => {
  const session = { user: "" };
  let pending = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let command = parse(pending); command; command = parse(pending)) {
      pending = pending.subarray(command.used);
      socket.write(reply(command.args, session));
    }
  });
  socket.on("error", () => {});
});
server.listen(port, "127.0.0.1");
