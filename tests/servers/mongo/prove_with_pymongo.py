"""The MongoDB stand-in answered by an independent client (Debian's pymongo):
login, the commands the driver relies on, real query semantics and the
recorded commands, before any driver test trusts it."""
import os
import unittest
import urllib.parse

import bson
import pymongo
from bson import Binary, Code, Decimal128, Int64, MaxKey, MinKey, ObjectId, Regex, Timestamp
from bson.binary import UuidRepresentation
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument
from pymongo.errors import OperationFailure


def client(password=None):
    env = os.environ
    user = urllib.parse.quote_plus(env["OSTREL_TEST_MONGO_USER"])
    secret = urllib.parse.quote_plus(password or env["OSTREL_TEST_MONGO_PASSWORD"])
    url = f"mongodb://{user}:{secret}@{env['OSTREL_TEST_MONGO_HOST']}:{env['OSTREL_TEST_MONGO_PORT']}/"
    return pymongo.MongoClient(url, authMechanism="SCRAM-SHA-256", serverSelectionTimeoutMS=5000)


class StandInWithPymongo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = client()
        cls.db = cls.client[f"prove_{os.getpid()}"]

    def test_login_refuses_a_wrong_password(self):
        self.assertEqual(self.client.admin.command("ping")["ok"], 1)
        with self.assertRaises(OperationFailure):
            client("wrong").admin.command("listDatabases")

    def test_types_survive_and_filters_follow_query_semantics(self):
        col = self.db.typed
        oid = ObjectId()
        col.insert_many([
            {"_id": oid, "v": 5, "s": "ABxy", "b": Binary(b"\x01\x02", 0x80), "d": Decimal128("1.50")},
            {"_id": 2, "v": Int64(10), "s": "abc"},
            {"_id": 3, "v": "5", "s": None},
            {"_id": 4, "v": 5.0},
        ])
        stored = col.find_one({"_id": oid})
        self.assertEqual(stored["b"], Binary(b"\x01\x02", 0x80))
        self.assertIsInstance(col.find_one({"_id": 2})["v"], Int64)
        ids = lambda query: [doc["_id"] for doc in col.find(query)]
        cases = [
            ({"v": 5}, [oid, 4]),
            ({"v": {"$in": ["5", 5]}}, [oid, 3, 4]),
            ({"v": {"$gt": "4"}}, [3]),
            ({"v": {"$gt": 4}}, [oid, 2, 4]),
            ({"_id": str(oid)}, []),
            ({"s": {"$regex": "^ab.*$", "$options": "i"}}, [oid, 2]),
            ({"s": {"$not": {"$regex": "^ab.*$", "$options": "i"}}}, [3, 4]),
            ({"s": {"$eq": None}}, [3, 4]),
            ({"$or": [{"$and": [{"v": 5}, {"s": "ABxy"}]}, {"_id": 2}]}, [oid, 2]),
        ]
        for query, expected in cases:
            self.assertEqual(ids(query), expected, query)

    def test_ids_without_a_json_form_are_matched_exactly_by_eq(self):
        col = self.db.odd_ids
        ids = [float("nan"), float("inf"), float("-inf"), None, Binary(b"\x01" * 16, 4), Binary(b"\x01" * 16, 3),
               Timestamp(5, 6), MinKey(), MaxKey(), "abc", Regex("^a", "i"), "MinKey"]
        col.insert_many([{"_id": value, "at": at} for at, value in enumerate(ids)])
        for at, value in enumerate(ids):
            found = [doc["at"] for doc in col.find({"_id": {"$eq": value}})]
            self.assertEqual(found, [at], value)
        # Read without a UUID representation, each keeps its own subtype.
        plain = col.with_options(codec_options=CodecOptions(uuid_representation=UuidRepresentation.UNSPECIFIED))
        self.assertEqual(plain.find_one({"at": 4})["_id"], Binary(b"\x01" * 16, 4))
        self.assertEqual(plain.find_one({"at": 5})["_id"], Binary(b"\x01" * 16, 3))
        self.assertIsInstance(col.find_one({"at": 6})["_id"], Timestamp)
        # Without $eq a regular expression is a pattern, as on a real server.
        self.assertIn(9, [doc["at"] for doc in col.find({"_id": Regex("^a", "i")})])

    def test_nested_values_keep_their_bytes(self):
        sub = {"sym": "s", "ts": Timestamp(7, 8), "bin": Binary(b"\x00\x02", 0), "min": MinKey(), "max": MaxKey(),
               "code": Code("f()"), "scope": Code("f(x)", {"x": 1}), "n": Int64(5), "i": 6, "nan": float("nan"),
               "dec": Decimal128("1.50"), "re": Regex("^a", "i")}
        # A Symbol has no Python type: its element is a string's with the type byte changed.
        raw = bson.encode({"_id": 1, "sub": sub, "list": [Int64(5), Timestamp(7, 8)]})
        raw = raw.replace(b"\x02sym\x00", b"\x0esym\x00")
        self.assertIn(b"\x0esym\x00", raw)
        col = self.db.nested.with_options(codec_options=CodecOptions(document_class=RawBSONDocument))
        col.insert_one(RawBSONDocument(raw))
        self.assertEqual(col.find_one({"_id": 1}).raw, raw)

    def test_cursors_page_past_the_first_batch(self):
        col = self.db.many
        col.insert_many([{"_id": i} for i in range(250)])
        self.assertEqual([d["_id"] for d in col.find()], list(range(250)))
        self.assertEqual([d["_id"] for d in col.find().skip(240).limit(5)], list(range(240, 245)))

    def test_writes_answer_their_counts(self):
        col = self.db.writes
        col.insert_many([{"_id": 1, "k": "a"}, {"_id": 2, "k": "b"}, {"_id": 3, "k": "b"}])
        self.assertEqual(col.update_many({"k": "b"}, {"$set": {"k": "b"}}).modified_count, 0)
        result = col.update_one({"_id": 1}, {"$set": {"n": 1}})
        self.assertEqual((result.matched_count, result.modified_count), (1, 1))
        self.assertEqual(col.replace_one({"_id": 9}, {"x": 1}).matched_count, 0)
        self.assertEqual(col.replace_one({"_id": 2}, {"x": 1}).matched_count, 1)
        self.assertEqual(col.find_one({"_id": 2}), {"_id": 2, "x": 1})
        col.update_many({}, {"$rename": {"k": "z"}})
        col.update_many({}, {"$unset": {"n": ""}})
        self.assertEqual(list(col.find()), [{"_id": 1, "z": "a"}, {"_id": 2, "x": 1}, {"_id": 3, "z": "b"}])
        self.assertEqual(col.delete_one({"z": {"$exists": True}}).deleted_count, 1)
        self.assertEqual(col.delete_one({"_id": 99}).deleted_count, 0)

    def test_update_pipelines_set_and_unset_literal_names(self):
        col = self.db.literal
        # As a command: this pymongo refuses such names in insert_one.
        self.db.command({"insert": "literal", "documents": [{"_id": 1, "a": {"b": 1}, "a.b": 2, "$p": 3, "k": 4}]})

        def set_field(name, value):
            return {"$replaceWith": {"$setField": {"field": {"$literal": name}, "input": "$$ROOT",
                                                   "value": {"$literal": value}}}}

        result = col.update_one({"_id": 1}, [set_field("a.b", 20), set_field("$p", "$k"), set_field("new.x", 5)])
        self.assertEqual((result.matched_count, result.modified_count), (1, 1))
        stored = col.find_one({"_id": 1})
        self.assertEqual(list(stored.items()),
                         [("_id", 1), ("a", {"b": 1}), ("a.b", 20), ("$p", "$k"), ("k", 4), ("new.x", 5)])
        col.update_many({}, [{"$replaceWith": {"$unsetField": {"field": {"$literal": "a.b"}, "input": "$$ROOT"}}}])
        self.assertEqual(list(col.find_one({"_id": 1})), ["_id", "a", "$p", "k", "new.x"])
        # Without $literal a value beginning with "$" is a field path, and a
        # field name beginning with "$" is refused.
        col.update_one({"_id": 1}, [{"$replaceWith": {"$setField": {"field": "copy", "input": "$$ROOT", "value": "$k"}}}])
        self.assertEqual(col.find_one({"_id": 1})["copy"], 4)
        with self.assertRaises(OperationFailure):
            col.update_one({"_id": 1}, [{"$replaceWith": {"$setField": {"field": "$p", "input": "$$ROOT", "value": 1}}}])
        with self.assertRaises(OperationFailure):
            col.update_one({"_id": 1}, [set_field("_id", 2)])
        with self.assertRaises(OperationFailure):
            col.update_one({"_id": 1}, {"$set": {"$p": 1}})
        self.assertEqual(col.find_one({"_id": 1})["_id"], 1)

    def test_catalog_and_recorded_commands(self):
        self.db.listed.insert_one({"_id": 1})
        self.assertIn(self.db.name, self.client.list_database_names())
        self.assertIn("listed", self.db.list_collection_names())
        self.db.listed.find_one({"a": Int64(5)})
        recorded = self.client.admin.command({"recordedCommands": "listed", "db": self.db.name})["commands"]
        finds = [command for command in recorded if "find" in command]
        self.assertEqual(finds[-1]["filter"], {"a": 5})
        self.assertIsInstance(finds[-1]["filter"]["a"], Int64)


if __name__ == "__main__":
    unittest.main()
