#!/usr/bin/env python3
"""A scripted stand-in for the DynamoDB service's failures, on 127.0.0.1.

The table name (or PartiQL statement) of a request picks the answer:
  slow-<seconds>  waits that long, then answers an empty success
  garbled         200 with a body that is not JSON
  truncated       200 announcing more body than it sends, then closes
  refused         400 with a service error (ResourceNotFoundException)
  large-<MiB>     (Scan only) 200 with a page of 1000 items about that many MiB in all, and a
                  LastEvaluatedKey, so a reader that follows it gets page after page
  drop-kept-<s>   on a connection that served a request before, waits that long and closes it
                  unanswered, as a load balancer drops an idle kept-alive connection; on a new
                  connection, 200 {"Items": []}
  condition       400 with ConditionalCheckFailedException
  crc-<kind>      200 with one item whose id is "sent", and an x-amz-crc32 header: with kind
                  right, the body's own CRC-32; wrong, that of the body as sent while a byte of
                  the item arrives changed ("sEnt"), as through a link that flips a bit; none,
                  no header at all
  anything else   200 {"TableNames": []}
GET (or POST) /last/<access key id> answers the last other POST signed with that key as JSON
(method, path, headers, body), so a test can check what was sent on the wire while other tests
use the server at the same time.

    dynamodb_fake.py PORT
"""
import json
import re
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST = {}  # access key id -> the last request signed with it
LOCK = threading.Lock()
CREDENTIAL = re.compile(r"Credential=([^/,\s]+)/")


def access_key(headers):
    found = CREDENTIAL.search(headers.get("Authorization") or "")
    return found.group(1) if found else ""


def pick(body):
    try:
        request = json.loads(body)
    except ValueError:
        return ""
    if not isinstance(request, dict):
        return ""
    return str(request.get("TableName") or request.get("Statement") or "")


def large_page(mebibytes):
    """A Scan answer of 1000 items of eight attributes, built once per size."""
    with LOCK:
        if mebibytes not in PAGES:
            pad = "x" * max(1, mebibytes * 1024 * 1024 // 1000 // 7 - 40)
            items = [dict(id={"N": str(n)}, **{f"a{k}": {"S": f"{n}-{k}-{pad}"} for k in range(7)})
                     for n in range(1000)]
            PAGES[mebibytes] = json.dumps({"Items": items, "Count": 1000, "ScannedCount": 1000,
                                           "LastEvaluatedKey": {"id": {"N": "999"}}})
        return PAGES[mebibytes]


PAGES = {}  # MiB -> the large page's text


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    served = 0  # requests answered on this connection

    def log_message(self, *args):
        pass

    def answer(self, status, body, length=None, checksum_of=None):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/x-amz-json-1.0")
        self.send_header("Content-Length", str(len(data) if length is None else length))
        if checksum_of is not None:
            self.send_header("x-amz-crc32", str(zlib.crc32(checksum_of.encode())))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        key = self.path[len("/last/"):] if self.path.startswith("/last/") else ""
        with LOCK:
            self.answer(200, json.dumps(LAST.get(key, {})))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path.startswith("/last/"):
            return self.do_GET()
        with LOCK:
            LAST[access_key(self.headers)] = dict(method="POST", path=self.path, body=body,
                                                  headers=[[name, value] for name, value in self.headers.items()])
        name = pick(body)
        self.served += 1
        if name.startswith("drop-kept-") and self.served > 1:
            time.sleep(float(name[len("drop-kept-"):]))
            self.close_connection = True
        elif name.startswith("drop-kept-"):
            self.answer(200, '{"Items": []}')
        elif name.startswith("large-") and self.headers.get("X-Amz-Target", "").endswith(".Scan"):
            self.answer(200, large_page(int(name[len("large-"):])))
        elif name.startswith("slow-"):
            time.sleep(float(name[5:]))
            self.answer(200, "{}")
        elif name == "garbled":
            self.answer(200, "<html>not json</html>")
        elif name == "truncated":
            self.answer(200, '{"Items": [', length=4096)
            self.close_connection = True
        elif name == "refused":
            self.answer(400, json.dumps({"__type": "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",
                                         "message": "Requested resource not found"}))
        elif name.startswith("crc-"):
            sent = json.dumps({"Items": [{"id": {"S": "sent"}}], "Count": 1, "ScannedCount": 1})
            kind = name[len("crc-"):]
            arrives = sent.replace("sent", "sEnt") if kind == "wrong" else sent
            self.answer(200, arrives, checksum_of=None if kind == "none" else sent)
        elif name == "condition":
            self.answer(400, json.dumps({"__type": "com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",
                                         "message": "The conditional request failed"}))
        else:
            self.answer(200, json.dumps({"TableNames": []}))


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
