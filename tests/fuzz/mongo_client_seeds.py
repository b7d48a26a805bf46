#!/usr/bin/env python3
"""Writes the seeds of the MongoDB client fuzz target (mongo_client_fuzz.cpp).

Each seed is the stand-in's own replies on one road the driver takes, as a
client of its own (pymongo, logged in) received them through a recording
proxy: the handshake's hello, then the replies to the road's commands, the
login's between them left out, since the fuzz target's client does not log
in. Three more are the replies that once passed the reply check and ended
the process: a hello sent with the noop compressor and a payload past its
stated size, a find answer of 60 documents whose inner documents do not end,
and a hello with 20 bytes put inside it.

Run with the test servers' environment sourced (tests/servers.sh):
    /usr/bin/python3 tests/fuzz/mongo_client_seeds.py tests/fuzz/mongo_client_corpus
"""
import os
import socket
import struct
import sys
import threading

import bson
import pymongo

# The fuzz target's first byte: which operation its client runs.
ROADS = ['ping', 'find', 'insert', 'update', 'replace', 'delete', 'databases', 'collections', 'console']
OP_REPLY, OP_COMPRESSED, OP_QUERY, OP_MSG = 1, 2012, 2004, 2013


def command_name(message):
    """The first key of a request's command document."""
    opcode = struct.unpack_from('<i', message, 12)[0]
    if opcode == OP_MSG:
        body = message[21:]
    elif opcode == OP_QUERY:
        at = message.index(b'\0', 20) + 1 + 8
        body = message[at:]
    else:
        return None
    length = struct.unpack_from('<i', body)[0]
    return next(iter(bson.decode(bytes(body[:length]))), None)


class Recorder:
    """A proxy to the stand-in keeping, per connection, each request's command and its reply."""

    def __init__(self, host, port):
        self.target = (host, port)
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            server = socket.create_connection(self.target)
            exchange = {'commands': [], 'replies': []}
            self.connections.append(exchange)
            threading.Thread(target=self.pump, args=(client, server, exchange['commands'], True), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, exchange['replies'], False), daemon=True).start()

    @staticmethod
    def pump(source, sink, messages, requests):
        pending = b''
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b''
            if not data:
                for end in (source, sink):
                    try:
                        end.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            pending += data
            while len(pending) >= 4 and len(pending) >= struct.unpack_from('<i', pending)[0]:
                length = struct.unpack_from('<i', pending)[0]
                message, pending = pending[:length], pending[length:]
                messages.append(command_name(message) if requests else message)
            sink.sendall(data)


def road_replies(recorder, user, password, action):
    """The hello and the replies to the road's commands on the connection that logged in."""
    before = len(recorder.connections)
    client = pymongo.MongoClient('127.0.0.1', recorder.port, username=user, password=password,
                                 authMechanism='SCRAM-SHA-256', directConnection=True)
    action(client)
    client.close()
    for exchange in recorder.connections[before:]:
        if 'saslStart' not in exchange['commands']:
            continue
        pairs = list(zip(exchange['commands'], exchange['replies']))
        skipped = {'saslStart', 'saslContinue', 'endSessions'}
        return [pairs[0][1]] + [reply for command, reply in pairs[1:] if command not in skipped]
    raise RuntimeError('no connection logged in')


def compressed_noop_past(reply, extra):
    """`reply` sent with the noop compressor, `extra` bytes past its stated size."""
    original_opcode = struct.unpack_from('<i', reply, 12)[0]
    payload = struct.pack('<iiB', original_opcode, len(reply) - 16, 0) + reply[16:] + b'Z' * extra
    return struct.pack('<iiii', 16 + len(payload), 7, 0, OP_COMPRESSED) + payload


def ends_changed(reply):
    """A find answer whose first row's inner document, and the row itself (an element of the batch), do not end."""
    message = bytearray(reply)
    inner = bson.encode({'i': 0})
    at = message.index(inner)
    message[at + len(inner) - 1] = 0x41
    # The batch's first element: its type, its key "0", then the row.
    row = message.index(b'\x04firstBatch\x00') + len(b'\x04firstBatch\x00') + 4 + 3
    message[row + struct.unpack_from('<i', message, row)[0] - 1] = 0x41
    return bytes(message)


def hello_with_inserted(reply):
    """A legacy hello reply with a 20-byte embedded document that does not end put before its last field."""
    inner = struct.pack('<i', 16) + b'\x10a\0' + struct.pack('<i', 1) + b'\x08b\0\x01' + b'A'
    inserted = b'\x03kk\0' + inner
    assert len(inserted) == 20
    document_at = 36
    length = struct.unpack_from('<i', reply, document_at)[0]
    end = document_at + length - 1
    document = reply[document_at:end] + inserted + reply[end:]
    document = struct.pack('<i', len(document)) + document[4:]
    message = reply[:document_at] + document + reply[document_at + length:]
    return struct.pack('<i', len(message)) + message[4:]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    user = os.environ['OSTREL_TEST_MONGO_USER']
    password = os.environ['OSTREL_TEST_MONGO_PASSWORD']
    recorder = Recorder(os.environ['OSTREL_TEST_MONGO_HOST'], int(os.environ['OSTREL_TEST_MONGO_PORT']))
    seeder = pymongo.MongoClient(os.environ['OSTREL_TEST_MONGO_HOST'], int(os.environ['OSTREL_TEST_MONGO_PORT']),
                                 username=user, password=password, authMechanism='SCRAM-SHA-256')
    db = seeder['fuzz_seeds']
    db.c.drop()
    rows = [{'_id': i, 'name': f'n{i}', 'nested': {'i': i}, 'tags': [{'k': f'a{i}'}, 2.5]} for i in range(60)]
    db.c.insert_many([dict(row) for row in rows])
    collection = lambda client: client['fuzz_seeds'].c
    actions = {
        'ping': lambda c: c.admin.command('ping'),
        'find': lambda c: list(collection(c).find({'_id': {'$lt': 5}}, batch_size=2)),
        'insert': lambda c: collection(c).insert_one({'v': 1}),
        'update': lambda c: collection(c).update_one({'_id': 1}, {'$set': {'v': 2}}),
        'replace': lambda c: collection(c).replace_one({'_id': 2}, {'v': 3}),
        'delete': lambda c: collection(c).delete_one({'_id': 3}),
        'databases': lambda c: c.list_database_names(),
        'collections': lambda c: c['fuzz_seeds'].list_collection_names(),
        'console': lambda c: c['fuzz_seeds'].command({'insert': 'c', 'documents': [{'v': 1}]}),
    }
    seeds = {}
    for name, action in actions.items():
        seeds[name] = road_replies(recorder, user, password, action)
    hello = seeds['ping'][0]
    sixty = road_replies(recorder, user, password, lambda c: list(collection(c).find({}, batch_size=60)))
    written = {name: [ROADS.index(name)] + replies for name, replies in seeds.items()}
    written['hello-noop-compressed-4096-past'] = [ROADS.index('ping'), compressed_noop_past(hello, 4096),
                                                  seeds['ping'][1]]
    written['find-60-inner-ends-changed'] = [ROADS.index('find'), hello, ends_changed(sixty[1])]
    written['hello-20-bytes-inserted'] = [ROADS.index('ping'), hello_with_inserted(hello), seeds['ping'][1]]
    for name, parts in written.items():
        with open(os.path.join(out, name), 'wb') as seed:
            seed.write(bytes([parts[0]]) + b''.join(parts[1:]))
    db.c.drop()
    seeder.close()


if __name__ == '__main__':
    main()
