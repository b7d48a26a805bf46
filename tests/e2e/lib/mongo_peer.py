"""The MongoDB stand-in as an independent client (Debian's pymongo) sees it,
for the end-to-end tests: one request as JSON on stdin, the answer as
canonical extended JSON on stdout, so every stored BSON type shows.

  {"op": "seed", "db": D, "collection": C, "documents": "<extended JSON list>"}
  {"op": "find", "db": D, "collection": C}
  {"op": "find_raw", "db": D, "collection": C}   (each document's BSON in hexadecimal:
      this pymongo reads a Symbol as a str)
  {"op": "clear", "db": D, "collection": C}   (every document deleted)
"""
import json
import os
import sys
import urllib.parse

import pymongo
from bson import json_util
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument
from bson.binary import UuidRepresentation

# Binary read and written with its own subtype: this pymongo's default
# (Python legacy) would turn a seeded or stored UUID (subtype 4) into subtype 3.
JSON_OPTIONS = json_util.JSONOptions(json_mode=json_util.JSONMode.CANONICAL,
                                     uuid_representation=UuidRepresentation.UNSPECIFIED)


def client():
    env = os.environ
    user = urllib.parse.quote_plus(env["OSTREL_TEST_MONGO_USER"])
    secret = urllib.parse.quote_plus(env["OSTREL_TEST_MONGO_PASSWORD"])
    url = f"mongodb://{user}:{secret}@{env['OSTREL_TEST_MONGO_HOST']}:{env['OSTREL_TEST_MONGO_PORT']}/"
    return pymongo.MongoClient(url, authMechanism="SCRAM-SHA-256", serverSelectionTimeoutMS=5000,
                               uuidRepresentation="unspecified")


def main():
    request = json.load(sys.stdin)
    with client() as peer:
        collection = peer[request["db"]][request["collection"]]
        if request["op"] == "seed":
            collection.delete_many({})
            collection.insert_many(json_util.loads(request["documents"], json_options=JSON_OPTIONS))
            answer = []
        elif request["op"] == "clear":
            collection.delete_many({})
            answer = []
        elif request["op"] == "find_raw":
            raw = collection.with_options(codec_options=CodecOptions(document_class=RawBSONDocument))
            print(json.dumps([document.raw.hex() for document in raw.find()]))
            return
        else:
            answer = list(collection.find())
    print(json_util.dumps(answer, json_options=JSON_OPTIONS))


if __name__ == "__main__":
    main()
