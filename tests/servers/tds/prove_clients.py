#!/usr/bin/env python3
"""Proves the scripted TDS server against two clients that are not ours:
FreeTDS tsql and python3-tds (pytds) log in plain, with TLS for the login
only and with TLS for the whole connection (certificate verified against a
throw-away CA), run scripted queries, send typed parameters, and are refused
with a wrong password. What the server records must match what they sent.
"""
import datetime
import decimal
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import pytds
import pytds.tz

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


def make_certificates(directory):
    def run(*args):
        subprocess.run(args, cwd=directory, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=TDS proof CA",
        "-keyout", "ca.key", "-out", "ca.crt")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
        "-out", "server.csr")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "server.ext", "-out", "server.crt")


# One column a case: the type, the script's value, what tsql prints and what
# pytds reads. tsql shows money with its four decimals.
TYPED_VALUES = [
    ("money", "922337203685477.5807", "922337203685477.5807", decimal.Decimal("922337203685477.5807")),
    ("money", "-922337203685477.5808", "-922337203685477.5808", decimal.Decimal("-922337203685477.5808")),
    ("moneyfixed", "-0.5", "-0.5000", decimal.Decimal("-0.5")),
    ("smallmoney", "214748.3647", "214748.3647", decimal.Decimal("214748.3647")),
    ("smallmoneyfixed", "-214748.3648", "-214748.3648", decimal.Decimal("-214748.3648")),
    ("smallmoney", "0.0001", "0.0001", decimal.Decimal("0.0001")),
    # A sql_variant carries its value's own type.
    ("sql_variant", 42, "42", 42),
    ("sql_variant", {"type": "nvarchar(10)", "value": "Äpfel"}, "Äpfel", "Äpfel"),
    ("sql_variant", {"type": "varchar(5)", "value": "abc"}, "abc", "abc"),
    ("sql_variant", {"type": "decimal(10,2)", "value": "-12.34"}, "-12.34", decimal.Decimal("-12.34")),
    ("sql_variant", {"type": "bigint", "value": 9007199254740993}, "9007199254740993", 9007199254740993),
    ("sql_variant", {"type": "money", "value": "922337203685477.5807"}, "922337203685477.5807",
     decimal.Decimal("922337203685477.5807")),
    ("sql_variant", {"type": "varbinary(4)", "value": "0x00ff"}, "00ff", b"\x00\xff"),
    ("sql_variant", {"type": "date", "value": "2024-05-01"}, "May  1 2024 12:00AM", datetime.date(2024, 5, 1)),
    ("sql_variant", {"type": "bit", "value": True}, "1", True),
    ("sql_variant", {"type": "datetime2(7)", "value": "2024-05-01 10:07:00.1234567"}, "May  1 2024 10:07AM",
     datetime.datetime(2024, 5, 1, 10, 7, 0, 123456)),
    ("sql_variant", {"type": "datetime", "value": "2024-05-01 10:07:00.007"}, "May  1 2024 10:07AM",
     datetime.datetime(2024, 5, 1, 10, 7, 0, 7000)),
    ("sql_variant", {"type": "time(3)", "value": "10:07:00.5"}, "Jan  1 1900 10:07AM", datetime.time(10, 7, 0, 500000)),
    ("sql_variant", {"type": "datetimeoffset(2)", "value": "2024-05-01 10:07:00.25+02:00"}, "May  1 2024 10:07AM",
     datetime.datetime(2024, 5, 1, 10, 7, 0, 250000, tzinfo=pytds.tz.FixedOffsetTimezone(120))),
    ("sql_variant", None, "NULL", None),
    # tsql shows times to the minute; pytds reads them to the microsecond
    # (datetime's 1/300 s ticks rounded to the millisecond).
    ("datetime", "2024-05-01 10:00:00.003", "May  1 2024 10:00AM", datetime.datetime(2024, 5, 1, 10, 0, 0, 3000)),
    ("datetime", "2024-05-01 10:00:00.007", "May  1 2024 10:00AM", datetime.datetime(2024, 5, 1, 10, 0, 0, 7000)),
    ("datetimefixed", "9999-12-31 23:59:59.997", "Dec 31 9999 11:59PM",
     datetime.datetime(9999, 12, 31, 23, 59, 59, 997000)),
    ("smalldatetime", "2024-05-01 13:07:00", "May  1 2024 01:07PM", datetime.datetime(2024, 5, 1, 13, 7)),
    ("datetime2(7)", "2024-05-01 10:07:00.1234567", "May  1 2024 10:07AM",
     datetime.datetime(2024, 5, 1, 10, 7, 0, 123456)),
    ("datetime2(3)", "0001-01-01 00:00:00.5", "Jan  1 1 12:00AM", datetime.datetime(1, 1, 1, 0, 0, 0, 500000)),
    ("time(7)", "23:59:59.9999999", "Jan  1 1900 11:59PM", datetime.time(23, 59, 59, 999999)),
    ("time(0)", "10:00:00", "Jan  1 1900 10:00AM", datetime.time(10)),
    ("datetimeoffset(7)", "2024-05-01 10:00:00.1234567+02:00", "May  1 2024 10:00AM",
     datetime.datetime(2024, 5, 1, 10, 0, 0, 123456, tzinfo=pytds.tz.FixedOffsetTimezone(120))),
    ("datetimeoffset(3)", "2024-05-01 00:30:00.25-05:30", "May  1 2024 12:30AM",
     datetime.datetime(2024, 5, 1, 0, 30, 0, 250000, tzinfo=pytds.tz.FixedOffsetTimezone(-330))),
    ("varbinary(8)", "0x00ff10", "00ff10", b"\x00\xff\x10"),
]

# Typed parameters pytds sends, and what the server records of them.
TYPED_PARAMS = [
    (datetime.datetime(2024, 5, 1, 10, 0, 0, 123456), "datetime2(6)", "2024-05-01 10:00:00.123456"),
    (datetime.time(10, 0, 0, 5), "time(6)", "10:00:00.000005"),
    (datetime.date(2024, 5, 1), "date", "2024-05-01"),
    (datetime.datetime(2024, 5, 1, 10, 0, 0, 250000, tzinfo=pytds.tz.FixedOffsetTimezone(-330)),
     "datetimeoffset(6)", "2024-05-01 10:00:00.250000-05:30"),
    (pytds.Binary(b"\x00\xff"), "varbinary", "0x00ff"),
    (decimal.Decimal("-12.34"), "decimal", "-12.34"),
]
PARAMS_SQL = "INSERT INTO typed VALUES (%s)" % ", ".join("@P%d" % (i + 1) for i in range(len(TYPED_PARAMS)))

# Parameters stored into columns: converted as the server converts them, or
# refused with its error.
STORE_SQL = "UPDATE typed SET d = @P1, b = @P2, m = @P3, t = @P4"
STORE_COLUMNS = [{"type": "datetime", "was": "2024-05-01 10:00:00.003"}, {"type": "varbinary(16)", "was": "0x00ff"},
                 {"type": "money", "was": "922337203685477.5807"},
                 {"type": "datetime2(7)", "was": "2024-05-01 10:00:00.1234560"}]
STORES = [
    ("typed values", (datetime.datetime(2024, 5, 1, 10, 0, 0, 3000), pytds.Binary(b"\x00\xff"),
                      decimal.Decimal("922337203685477.5807"), datetime.datetime(2024, 5, 1, 10, 0, 0, 123456)),
     None),
    ("the texts the server's tools show", ("2024-05-01 10:00:00.003", pytds.Binary(b"\x00\xff"),
                                           "922337203685477.5807", "2024-05-01 10:00:00.1234560"), None),
    ("nine fraction digits into datetime", ("2024-05-01 10:00:00.003333333", pytds.Binary(b"\x00\xff"), "0", "x"),
     "Conversion failed when converting date and/or time from character string."),
    ("eight fraction digits into datetime2", ("2024-05-01 10:00:00.003", pytds.Binary(b"\x00\xff"), "0",
                                              "2024-05-01 10:00:00.12345600"),
     "Conversion failed when converting date and/or time from character string."),
    ("text into varbinary", ("2024-05-01 10:00:00.003", "0x00ff", "0", "x"),
     "Implicit conversion from data type nvarchar to varbinary is not allowed. Use the CONVERT function to run "
     "this query."),
]
TYPED_SQL = "SELECT typed values"

# Character columns in the code pages of their collations: one text each,
# which both clients show. The Latin1 text's two bytes, C3 A9, happen to
# form UTF-8 too.
COLLATED = [
    ("Latin1_General_CI_AS", "\u00c3\u00a9"),
    ("SQL_Latin1_General_CP1_CI_AS", "café"),
    ("Cyrillic_General_CI_AS", "Привет"),
    ("SQL_Latin1_General_CP1251_CI_AS", "Ёж"),
    ("Greek_CI_AS", "Καλημέρα"),
    ("Japanese_CI_AS", "日本語"),
    ("Latin1_General_100_CI_AS_SC_UTF8", "é😀"),
]
# pytds 1.11 picks the code page by the locale alone, before the UTF-8 flag
# existed: only tsql judges that column.
PYTDS_KNOWS_UTF8 = False
COLLATED_COLUMNS = [{"name": "c%d" % i, "type": "varchar(20)", "collation": name} for i, (name, _) in
                    enumerate(COLLATED)] + [
    {"name": "long", "type": "text", "collation": "Cyrillic_General_CI_AS"},
    {"name": "max", "type": "varchar(max)", "collation": "Greek_CI_AS"},
    {"name": "variant", "type": "sql_variant"}]
COLLATED_ROW = [text for _, text in COLLATED] + [
    "щи", "αβγ", {"type": "varchar(10)", "value": "Юг", "collation": "Cyrillic_General_CI_AS"}]
COLLATED_SHOWN = [text for _, text in COLLATED] + ["щи", "αβγ", "Юг"]
COLLATED_SQL = "SELECT collated texts"

# A filter on a datetime column finds the rows whose value the parameter is
# after the server's conversion.
MATCH_SQL = "SELECT id, d FROM events WHERE d = @P1"
MATCHES = [("2024-05-01T10:00:00.003", [1]), ("2024-05-01 10:00:00.003", [1]),
           (datetime.datetime(2024, 1, 5, 10, 0, 0, 3000), [2]), ("2024-05-02T10:00:00.003", [])]

SCRIPT = {"rules": [
    {"sql": TYPED_SQL, "reply": [{
        "columns": [{"name": "c%d" % i, "type": case[0]} for i, case in enumerate(TYPED_VALUES)],
        "rows": [[case[1] for case in TYPED_VALUES]]}]},
    {"sql": PARAMS_SQL, "reply": [{"count": 1}]},
    {"sql": COLLATED_SQL, "reply": [{"columns": COLLATED_COLUMNS, "rows": [COLLATED_ROW]}]},
    {"sql": MATCH_SQL, "match": [{"column": "d"}], "reply": [{
        "columns": [{"name": "id", "type": "int"}, {"name": "d", "type": "datetime"}],
        "rows": [[1, "2024-05-01 10:00:00.003"], [2, "2024-01-05 10:00:00.003"]]}]},
    {"sql": STORE_SQL, "store": STORE_COLUMNS, "reply": [{"count": 1}]},
    {"sql": "SELECT id, name, price, seen FROM items", "reply": [{
        "columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar(40)"},
                    {"name": "price", "type": "decimal(10,2)"}, {"name": "seen", "type": "datetime2(3)"}],
        "rows": [[1, "Äpfel", "12.34", "2024-05-01 10:00:00.5"], [2, None, "-0.50", "2024-05-02 00:00:00"]]}]},
    {"sql": "SELECT id FROM items WHERE name = @P1 AND id > @P2", "reply": [{
        "columns": [{"name": "id", "type": "bigint"}], "rows": [[7]]}]},
    {"sql": "UPDATE items SET name = 'x'", "reply": [{"count": 3}]},
]}


def start_server(directory):
    script = os.path.join(directory, "script.json")
    with open(script, "w") as f:
        json.dump(SCRIPT, f)
    port_file = os.path.join(directory, "port")
    record = os.path.join(directory, "record.jsonl")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "tds_server.py"), "--port-file", port_file,
                               "--script", script, "--record", record, "--user", "prover", "--password",
                               "s3cret'pw", "--tls", os.path.join(directory, "server.crt"),
                               os.path.join(directory, "server.key")])
    for _ in range(200):
        if os.path.exists(port_file):
            return server, int(open(port_file).read()), record
        time.sleep(0.05)
    server.kill()
    raise SystemExit("the TDS server did not start")


def records(path, kind):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [e for e in map(json.loads, f) if e["kind"] == kind]


def prove_tsql(directory, port, record):
    conf = os.path.join(directory, "freetds.conf")
    with open(conf, "w") as f:
        for name, encryption in (("plain", "off"), ("login", "request"), ("whole", "require")):
            f.write("[%s]\n host = 127.0.0.1\n port = %d\n tds version = 7.4\n encryption = %s\n"
                    " client charset = UTF-8\n" % (name, port, encryption))
    env = dict(os.environ, FREETDSCONF=conf, LC_ALL="C.UTF-8")
    for name in ("plain", "login", "whole"):
        before = len(records(record, "login"))
        out = subprocess.run(["tsql", "-o", "q", "-S", name, "-U", "prover", "-P", "s3cret'pw", "-D", "Sales"],
                             input="SELECT id, name, price, seen FROM items\ngo\n", capture_output=True, text=True,
                             env=env, timeout=30)
        lines = out.stdout.strip().splitlines()
        check(lines[:1] == ["id\tname\tprice\tseen"], "tsql %s: the column names" % name)
        check(any(l.startswith("1\tÄpfel\t12.34\t") for l in lines), "tsql %s: first row with exact decimal" % name)
        check(any(l.startswith("2\tNULL\t-0.50\t") for l in lines), "tsql %s: NULL and a negative decimal" % name)
        logins = records(record, "login")[before:]
        check(len(logins) == 1 and logins[0]["user"] == "prover" and logins[0]["password_ok"] and
              logins[0]["database"] == "Sales", "tsql %s: the login's user, password and database" % name)
        check(logins and logins[0]["tls"] == (name != "plain"), "tsql %s: the login under TLS or not" % name)
    out = subprocess.run(["tsql", "-o", "q", "-S", "plain", "-U", "prover", "-P", "s3cret'pw"],
                         input=TYPED_SQL + "\ngo\n", capture_output=True, text=True, env=env, timeout=30)
    shown = (out.stdout.strip().splitlines()[1:2] or [""])[0].split("\t")
    for i, (word, value, text, _) in enumerate(TYPED_VALUES):
        check(shown[i:i + 1] == [text], "tsql: %s %s shows as %s (got %s)" % (word, value, text, shown[i:i + 1]))
    out = subprocess.run(["tsql", "-o", "q", "-S", "plain", "-U", "prover", "-P", "s3cret'pw"],
                         input=COLLATED_SQL + "\ngo\n", capture_output=True, text=True, env=env, timeout=30)
    shown = (out.stdout.strip().splitlines()[1:2] or [""])[0].split("\t")
    for column, text, got in zip(COLLATED_COLUMNS, COLLATED_SHOWN, shown + [None] * len(COLLATED_SHOWN)):
        check(got == text, "tsql: %s %s shows as %s (got %s)" % (column["type"], column.get("collation", "variant"),
                                                                text, got))
    out = subprocess.run(["tsql", "-o", "q", "-S", "plain", "-U", "prover", "-P", "wrong"], input="go\n",
                         capture_output=True, text=True, env=env, timeout=30)
    check("Login failed for user 'prover'" in out.stdout + out.stderr, "tsql: a wrong password is refused")


def prove_pytds(directory, port, record):
    ca = os.path.join(directory, "ca.crt")
    modes = {"plain": {}, "login": {"cafile": ca, "enc_login_only": True, "validate_host": True},
             "whole": {"cafile": ca, "validate_host": True}}
    for name, options in modes.items():
        before = len(records(record, "rpc"))
        with pytds.connect("localhost", port=port, user="prover", password="s3cret'pw", database="Sales",
                           autocommit=True, **options) as conn:
            cur = conn.cursor()
            cur.execute("SELECT id, name, price, seen FROM items")
            rows = cur.fetchall()
            check(rows[0][0] == 1 and rows[0][1] == "Äpfel" and str(rows[0][2]) == "12.34",
                  "pytds %s: the first row" % name)
            check(rows[1][1] is None and rows[1][2] == decimal.Decimal("-0.50"),
                  "pytds %s: NULL and a negative decimal" % name)
            check(str(rows[0][3]) == "2024-05-01 10:00:00.500000", "pytds %s: a datetime2 fraction" % name)
            cur.execute("SELECT id FROM items WHERE name = @P1 AND id > @P2".replace("@P1", "%s").replace("@P2", "%s"),
                        ("Äpfel", 5))
            check(cur.fetchall() == [(7,)], "pytds %s: a parameterised query" % name)
            cur.execute(TYPED_SQL)
            read = cur.fetchall()[0]
            for i, (word, value, _, expected) in enumerate(TYPED_VALUES):
                same = read[i] == expected and (not isinstance(expected, datetime.datetime) or
                                                read[i].utcoffset() == expected.utcoffset())
                check(same, "pytds %s: %s %s reads as %r (got %r)" % (name, word, value, expected, read[i]))
            cur.execute(COLLATED_SQL)
            read = cur.fetchall()[0]
            for column, text, got in zip(COLLATED_COLUMNS, COLLATED_SHOWN, read):
                if column.get("collation", "").endswith("_UTF8") and not PYTDS_KNOWS_UTF8:
                    continue
                check(got == text, "pytds %s: %s %s reads as %s (got %s)" % (
                    name, column["type"], column.get("collation", "variant"), text, got))
            cur.execute("UPDATE items SET name = 'x'")
            check(cur.rowcount == 3, "pytds %s: the affected rows" % name)
        calls = [c for c in records(record, "rpc")[before:] if c["sql"] not in (PARAMS_SQL, STORE_SQL, MATCH_SQL)]
        check(len(calls) == 1 and [p["value"] for p in calls[0]["params"]] == ["Äpfel", 5] and
              calls[0]["params"][0]["type"].startswith("nvarchar") and calls[0]["params"][1]["type"] in ("int", "bigint"),
              "pytds %s: the recorded typed parameters" % name)
    with pytds.connect("127.0.0.1", port=port, user="prover", password="s3cret'pw", autocommit=True) as conn:
        prove_pytds_parameters(conn.cursor(), record)
    try:
        pytds.connect("127.0.0.1", port=port, user="prover", password="wrong", autocommit=True)
        check(False, "pytds: a wrong password is refused")
    except pytds.OperationalError as e:
        check("Login failed for user 'prover'" in str(e), "pytds: a wrong password is refused")


def prove_pytds_parameters(cur, record):
    cur.execute("INSERT INTO typed VALUES (%s)" % ", ".join(["%s"] * len(TYPED_PARAMS)), [p[0] for p in TYPED_PARAMS])
    sent = [c for c in records(record, "rpc") if c["sql"] == PARAMS_SQL][-1]["params"]
    for (value, word, text), got in zip(TYPED_PARAMS, sent):
        check(got["type"] == word and got["value"] == text,
              "pytds: a %s parameter records as %s %s (got %s %s)" % (type(value).__name__, word, text, got["type"],
                                                                      got["value"]))
    for value, ids in MATCHES:
        cur.execute(MATCH_SQL.replace("@P1", "%s"), (value,))
        found = [row[0] for row in cur.fetchall()]
        check(found == ids, "pytds: d = %r finds %s (got %s)" % (value, ids, found))
    for what, values, error in STORES:
        stored = len(records(record, "stored"))
        try:
            cur.execute(re.sub(r"@P\d", "%s", STORE_SQL), values)
            failure = None
        except pytds.OperationalError as e:
            failure = str(e)
        if error:
            check(failure is not None and error in failure, "pytds: %s is refused (got %s)" % (what, failure))
            continue
        kept = records(record, "stored")[stored:]
        check(failure is None and len(kept) == 1 and all(v["unchanged"] for v in kept[0]["values"]),
              "pytds: %s are stored as the values they show (got %s %s)" % (what, failure, kept))


def prove_code_pages():
    """The stand-in's own bytes: each text in its collation's code page."""
    sys.path.insert(0, HERE)
    import tds_server
    for (name, text), codec in zip(COLLATED, ("cp1252", "cp1252", "cp1251", "cp1251", "cp1253", "cp932", "utf-8")):
        sent = tds_server.ColumnType("varchar(20)", name).payload(text)
        check(sent == text.encode(codec), "the stand-in sends %s in %s as %s" % (name, codec, sent.hex()))
    check(tds_server.ColumnType("varchar(20)", "Latin1_General_CI_AS").payload("\u00c3\u00a9") == b"\xc3\xa9",
          "the Latin1 text's bytes form UTF-8")


def main():
    prove_code_pages()
    with tempfile.TemporaryDirectory() as directory:
        make_certificates(directory)
        server, port, record = start_server(directory)
        try:
            prove_tsql(directory, port, record)
            prove_pytds(directory, port, record)
        finally:
            server.terminate()
            server.wait(10)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
