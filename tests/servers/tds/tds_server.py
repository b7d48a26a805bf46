#!/usr/bin/env python3
"""A scripted TDS 7.4 server for the SQL Server driver's tests.

It speaks enough of the protocol for a client to log in (plain, TLS for the
login only, or TLS for the whole connection), send SQL batches and
sp_executesql calls, and read result sets built from a JSON script with the
column type tokens the script chooses. Everything it receives is recorded,
one JSON object a line: the pre-login encryption byte, the LOGIN7 fields, the
statement texts with their declared and typed parameters, the reset flag.

    tds_server.py --script FILE --record FILE --port-file FILE [--port N]
                  [--user U --password P] [--tls CERT KEY] [--encryption MODE]
                  [--language NAME]

MODE is what the server can do: "login" (encrypts when asked; the default
with --tls), "force" (refuses clients that do not encrypt everything) or
"none" (answers that it cannot encrypt; the default without --tls).
NAME is the sessions' language (us_english; british reads dates day first).

Values are given as the server's tools show them: numbers, or texts for the
exact and temporal types (money "922337203685477.5807", datetime2
"2024-05-01 10:00:00.1234567", binary "0x00ff").

The script is a JSON object: {"rules": [...]}; each rule has one of "sql"
(exact text), "prefix" or "regex", and "reply", a list of items:
  {"columns": [{"name": "id", "type": "int"}, ...], "rows": [[1], ...], "nbc": false}
                                   a character column may name its
                                   "collation" (one of COLLATIONS; else
                                   SQL_Latin1_General_CP1_CI_AS), whose code
                                   page its texts travel in
                                   with "paged": true, the rows are a table's in
                                   the order the server keeps them, and the
                                   statement's ORDER BY [a], [b] (ascending;
                                   (SELECT NULL) keeps that order) and OFFSET
                                   ... FETCH NEXT choose the page sent
  {"count": 3}                     a statement that changed 3 rows
  {"error": "text", "number": 208, "severity": 16}
  {"drop_after": 40}               send that many bytes of the reply, then close
  {"hold": "/path"}                wait until the file exists
  {"begin": true}, {"commit": true}, {"rollback": true}
                                   the transaction starts or ends, with the
                                   ENVCHANGE a server sends for it
A rule may also have "store": one entry a parameter, in order, null or
{"type": "datetime", "was": "2024-05-01 10:00:00.003"}: the column the
parameter is stored into or compared with. Each is converted into that type
as the server converts it (a datetime takes no more than three fraction
digits, a varbinary no character data), and refused with the server's error
when it would be; else the statement is recorded as "stored", each value
with its stored bytes and whether they are those of "was".
A rule may also have "match": one entry a parameter, in order, null or
{"column": "d"}: a column of the reply's result sets. The reply then holds
only the rows whose cell there equals the parameter converted into that
column's type (as "store" converts it, refused alike), as WHERE d = @P1
finds them.
Built in: USE, SELECT 1, SELECT DB_NAME(), SELECT @@SPID, and BEGIN, COMMIT
and ROLLBACK TRAN[SACTION], each of those three also after SET NOCOUNT ON|OFF;. Every statement is recorded with the transaction
descriptor its request carried ("" for none) and whether the session was
inside a transaction when it arrived.
The script is read again whenever its file changes.
"""
import argparse
import decimal
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

PRELOGIN, BATCH, RPC, REPLY, ATTENTION, LOGIN7, TRANSACTION = 0x12, 0x01, 0x03, 0x04, 0x06, 0x10, 0x0E
EOM, RESET = 0x01, 0x08
ENC_OFF, ENC_ON, ENC_NOT_SUP, ENC_REQ = 0, 1, 2, 3


def collation_bytes(lcid, sort_id=0, utf8=False, version=0):
    """A collation as it travels: the locale id in 20 bits, the flags (here
    case-insensitive, accent-sensitive, kana- and width-insensitive, and UTF-8
    when asked), a version in 4 bits, then the SQL sort id (0 for Windows
    collations)."""
    flags = 0x0D | (0x40 if utf8 else 0)
    return struct.pack("<IB", lcid | flags << 20 | version << 28, sort_id)


# The collations a script's character column may name, with the code page its
# bytes are in; None: one without a code page of its own, whose texts the
# stand-in sends as UTF-8 (a locale no table of code pages knows).
COLLATIONS = {
    "SQL_Latin1_General_CP1_CI_AS": (collation_bytes(0x0409, sort_id=52), "cp1252"),
    "Latin1_General_CI_AS": (collation_bytes(0x0409), "cp1252"),
    "Cyrillic_General_CI_AS": (collation_bytes(0x0419), "cp1251"),
    "Greek_CI_AS": (collation_bytes(0x0408), "cp1253"),
    "Japanese_CI_AS": (collation_bytes(0x0411), "cp932"),
    "SQL_Latin1_General_CP1251_CI_AS": (collation_bytes(0x0409, sort_id=106), "cp1251"),
    "Latin1_General_100_CI_AS_SC_UTF8": (collation_bytes(0x0409, utf8=True, version=1), "utf-8"),
    "Unknown_Locale_CI_AS": (collation_bytes(0x0FFFF), None),
}
DEFAULT_COLLATION = "SQL_Latin1_General_CP1_CI_AS"
COLLATION = COLLATIONS[DEFAULT_COLLATION][0]
SERVER_NAME = "ostrel-tds"
DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20


class Closed(Exception):
    pass


# ---- recording ------------------------------------------------------------------

class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.active = 0
        self.next_session = 1

    def write(self, entry):
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def open_session(self):
        with self.lock:
            self.active += 1
            session = self.next_session
            self.next_session += 1
            return session, self.active

    def close_session(self):
        with self.lock:
            self.active -= 1


class Script:
    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.rules = []
        self.lock = threading.Lock()

    def find(self, sql):
        rule = self.find_rule(sql)
        return None if rule is None else rule["reply"]

    def find_rule(self, sql):
        with self.lock:
            try:
                mtime = os.stat(self.path).st_mtime_ns
            except FileNotFoundError:
                mtime = None
            if mtime != self.mtime:
                self.mtime = mtime
                self.rules = []
                if mtime is not None:
                    with open(self.path, encoding="utf-8") as f:
                        self.rules = json.load(f).get("rules", [])
            for rule in self.rules:
                if "sql" in rule and rule["sql"] in (sql, sql.strip()):
                    return rule
                if "prefix" in rule and sql.startswith(rule["prefix"]):
                    return rule
                if "regex" in rule and re.fullmatch(rule["regex"], sql, re.S):
                    return rule
        return None


# ---- byte helpers ---------------------------------------------------------------

def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def b_varchar(text):
    data = utf16(text)
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = utf16(text)
    return struct.pack("<H", len(data) // 2) + data


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("message ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def b_varchar(self):
        return self.take(self.u8() * 2).decode("utf-16-le", "replace")

    def us_varchar(self):
        return self.take(self.u16() * 2).decode("utf-16-le", "replace")

    def left(self):
        return len(self.data) - self.pos


# ---- values of results ------------------------------------------------------------

def parse_time(text):
    """'HH:MM:SS[.fffffff]' to 100-nanosecond units."""
    main, _, fraction = text.partition(".")
    h, m, s = (int(x) for x in main.split(":"))
    fraction = (fraction + "0000000")[:7]
    return ((h * 60 + m) * 60 + s) * 10_000_000 + int(fraction)


def parse_date(text):
    y, m, d = (int(x) for x in text.split("-"))
    import datetime
    return datetime.date(y, m, d).toordinal() - 1


def split_offset(text):
    match = re.search(r"([+-])(\d\d):(\d\d)$", text)
    if not match:
        return text, 0
    minutes = int(match.group(2)) * 60 + int(match.group(3))
    return text[:match.start()], -minutes if match.group(1) == "-" else minutes


def time_bytes(units_100ns, scale):
    step = 10 ** (7 - scale)
    value = (units_100ns + step // 2) // step  # rounded, as the server rounds a finer time
    length = 3 if scale <= 2 else 4 if scale <= 4 else 5
    return value.to_bytes(length, "little")


def decimal_bytes(text, scale, length):
    negative = text.startswith("-")
    digits = text.lstrip("-")
    whole, _, fraction = digits.partition(".")
    fraction = (fraction + "0" * scale)[:scale]
    value = int(whole + fraction)
    return bytes([0 if negative else 1]) + value.to_bytes(length - 1, "little")


def money_units(value, bits):
    """Ten-thousandths of a money value given as decimal text (exact) or a
    number, rounded half away from zero as the server rounds."""
    units = (decimal.Decimal(str(value)) * 10000).quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP)
    if not -(1 << (bits - 1)) <= units < 1 << (bits - 1):
        raise ValueError("money out of range: %s" % value)
    return int(units)


def money_text(data):
    """A money or smallmoney value as its exact text with four decimals."""
    if len(data) == 8:
        high, low = struct.unpack("<iI", data)
        units = (high << 32) | low
    else:
        units = struct.unpack("<i", data)[0]
    return str(decimal.Decimal(units).scaleb(-4))


def guid_bytes(text):
    raw = bytes.fromhex(text.replace("-", ""))
    return raw[3::-1] + raw[5:3:-1] + raw[7:5:-1] + raw[8:]


def hex_bytes(text):
    return bytes.fromhex(text[2:] if text.startswith("0x") else text)


def plp(data):
    if data is None:
        return b"\xff" * 8
    out = struct.pack("<Q", len(data))
    if data:
        out += struct.pack("<I", len(data)) + data
    return out + struct.pack("<I", 0)


class ColumnType:
    """One script type word: its TYPE_INFO bytes and how a value travels."""

    def __init__(self, word, collation=None):
        self.word = word
        self.collation, self.codec = COLLATIONS[collation or DEFAULT_COLLATION]
        m = re.fullmatch(r"(\w+)(?:\((\w+)(?:,(\d+))?\))?", word)
        if not m:
            raise ValueError("bad type " + word)
        base, arg, arg2 = m.group(1).lower(), m.group(2), m.group(3)
        self.base = base
        self.arg = arg
        self.scale = int(arg) if arg and arg.isdigit() else 7
        self.plp = arg == "max" or base in ("xml",)
        fixed = {"int1": (0x30, 1), "int2": (0x34, 2), "int4": (0x38, 4), "int8": (0x7F, 8), "bitfixed": (0x32, 1),
                 "flt4": (0x3B, 4), "flt8": (0x3E, 8), "moneyfixed": (0x3C, 8), "smallmoneyfixed": (0x7A, 4),
                 "datetimefixed": (0x3D, 8), "smalldatetimefixed": (0x3A, 4), "null": (0x1F, 0)}
        bytelen = {"tinyint": (0x26, 1), "smallint": (0x26, 2), "int": (0x26, 4), "bigint": (0x26, 8),
                   "bit": (0x68, 1), "real": (0x6D, 4), "float": (0x6D, 8), "smallmoney": (0x6E, 4),
                   "money": (0x6E, 8), "smalldatetime": (0x6F, 4), "datetime": (0x6F, 8),
                   "uniqueidentifier": (0x24, 16)}
        if base in fixed:
            self.code, self.size = fixed[base]
            self.info = bytes([self.code])
            self.form = "fixed"
        elif base in bytelen:
            self.code, self.size = bytelen[base]
            self.info = bytes([self.code, self.size])
            self.form = "bytelen"
        elif base in ("decimal", "numeric"):
            precision, self.scale = int(arg or 18), int(arg2 or 0)
            self.size = 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17
            self.code = 0x6A if base == "decimal" else 0x6C
            self.info = bytes([self.code, self.size, precision, self.scale])
            self.form = "bytelen"
        elif base == "date":
            self.code, self.info, self.form = 0x28, bytes([0x28]), "bytelen"
        elif base in ("time", "datetime2", "datetimeoffset"):
            self.code = {"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[base]
            self.info = bytes([self.code, self.scale])
            self.form = "bytelen"
        elif base in ("nvarchar", "nchar", "varchar", "char", "varbinary", "binary"):
            self.code = {"nvarchar": 0xE7, "nchar": 0xEF, "varchar": 0xA7, "char": 0xAF, "varbinary": 0xA5,
                         "binary": 0xAD}[base]
            unicode = base in ("nvarchar", "nchar")
            length = 0xFFFF if arg == "max" else int(arg or 4000) * (2 if unicode else 1)
            self.info = bytes([self.code]) + struct.pack("<H", length)
            if base not in ("varbinary", "binary"):
                self.info += self.collation
            self.form = "plp" if self.plp else "ushort"
        elif base in ("text", "ntext", "image"):
            self.code = {"text": 0x23, "ntext": 0x63, "image": 0x22}[base]
            self.info = bytes([self.code]) + struct.pack("<I", 0x7FFFFFFF)
            if base != "image":
                self.info += self.collation
            self.info += bytes([1]) + us_varchar("t")
            self.form = "long"
        elif base == "xml":
            self.code, self.info, self.form = 0xF1, bytes([0xF1, 0]), "plp"
        elif base == "sql_variant":
            self.code, self.info, self.form = 0x62, bytes([0x62]) + struct.pack("<I", 8016), "variant"
        else:
            raise ValueError("unknown type " + word)

    def payload(self, value):
        """The value's bytes without their length prefix."""
        b = self.base
        if b in ("tinyint", "int1"):
            return struct.pack("<B", value)
        if b in ("smallint", "int2"):
            return struct.pack("<h", value)
        if b in ("int", "int4"):
            return struct.pack("<i", value)
        if b in ("bigint", "int8"):
            return struct.pack("<q", value)
        if b in ("bit", "bitfixed"):
            return bytes([1 if value else 0])
        if b in ("real", "flt4"):
            return struct.pack("<f", value)
        if b in ("float", "flt8"):
            return struct.pack("<d", value)
        if b in ("money", "moneyfixed"):
            units = money_units(value, 64)
            return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
        if b in ("smallmoney", "smallmoneyfixed"):
            return struct.pack("<i", money_units(value, 32))
        if b in ("datetime", "datetimefixed", "smalldatetime", "smalldatetimefixed"):
            date, _, clock = value.partition(" ")
            days = parse_date(date) - 693595
            units = parse_time(clock or "00:00:00")
            if b.startswith("small"):
                return struct.pack("<HH", days, units // 600_000_000)
            return struct.pack("<iI", days, (units * 300 + 5_000_000) // 10_000_000)
        if b in ("decimal", "numeric"):
            return decimal_bytes(str(value), self.scale, self.size)
        if b == "uniqueidentifier":
            return guid_bytes(value)
        if b == "date":
            return parse_date(value).to_bytes(3, "little")
        if b == "time":
            return time_bytes(parse_time(value), self.scale)
        if b == "datetime2":
            date, _, clock = value.partition(" ")
            return time_bytes(parse_time(clock), self.scale) + parse_date(date).to_bytes(3, "little")
        if b == "datetimeoffset":
            local, offset = split_offset(value)
            date, _, clock = local.strip().partition(" ")
            total = parse_date(date) * 864_000_000_000 + parse_time(clock) - offset * 600_000_000
            days, units = divmod(total, 864_000_000_000)
            return time_bytes(units, self.scale) + days.to_bytes(3, "little") + struct.pack("<h", offset)
        if b in ("nvarchar", "nchar", "ntext", "xml"):
            return utf16(value)
        if b in ("varchar", "char", "text"):
            # What the code page cannot hold is stored as "?", as the server stores it.
            return value.encode(self.codec or "utf-8", "replace")
        if b in ("varbinary", "binary", "image"):
            return hex_bytes(value)
        if b == "sql_variant":
            return variant_payload(value)
        raise ValueError("no value form for " + b)

    def encode(self, value):
        if self.form == "fixed":
            if value is None:
                if self.code == 0x1F:
                    return b""
                raise ValueError("a fixed-length type cannot hold NULL")
            return self.payload(value)
        if self.form == "bytelen":
            if value is None:
                return b"\x00"
            data = self.payload(value)
            return bytes([len(data)]) + data
        if self.form == "ushort":
            if value is None:
                return b"\xff\xff"
            data = self.payload(value)
            return struct.pack("<H", len(data)) + data
        if self.form == "plp":
            return plp(None if value is None else self.payload(value))
        if self.form == "long":
            if value is None:
                return b"\x00"
            data = self.payload(value)
            return bytes([16]) + b"\x00" * 16 + b"\x00" * 8 + struct.pack("<I", len(data)) + data
        if self.form == "variant":
            if value is None:
                return struct.pack("<I", 0)
            data = self.payload(value)
            return struct.pack("<I", len(data)) + data
        raise ValueError(self.form)


# The type a sql_variant names for its value (the fixed forms of the integers,
# floats, money and datetime), and its properties' bytes.
VARIANT_CODES = {"tinyint": 0x30, "smallint": 0x34, "int": 0x38, "bigint": 0x7F, "bit": 0x32, "real": 0x3B,
                 "float": 0x3E, "money": 0x3C, "smallmoney": 0x7A, "datetime": 0x3D, "smalldatetime": 0x3A,
                 "uniqueidentifier": 0x24, "date": 0x28}


def variant_payload(value):
    """A sql_variant's bytes: its value's type and properties, then the value.
    The value is {"type": word, "value": v} (and a "collation" for a
    character type); a bare integer, number or text stands for an int, a
    float or an nvarchar(4000)."""
    collation = None
    if isinstance(value, dict):
        word, inner, collation = value["type"], value["value"], value.get("collation")
    else:
        word = "int" if isinstance(value, int) else "float" if isinstance(value, float) else "nvarchar(4000)"
        inner = value
    kind = ColumnType(word, collation)
    b = kind.base
    if b in VARIANT_CODES:
        code, props = VARIANT_CODES[b], b""
    elif b in ("time", "datetime2", "datetimeoffset"):
        code, props = kind.code, bytes([kind.scale])
    elif b in ("decimal", "numeric"):
        code, props = kind.code, kind.info[2:4]
    elif b in ("varbinary", "binary"):
        code, props = kind.code, kind.info[1:3]
    elif b in ("nvarchar", "nchar", "varchar", "char"):
        code, props = kind.code, kind.collation + kind.info[1:3]
    else:
        raise ValueError("a sql_variant cannot hold " + word)
    return bytes([code, len(props)]) + props + kind.payload(inner)


def colmetadata(columns):
    out = bytes([0x81]) + struct.pack("<H", len(columns))
    for column in columns:
        out += struct.pack("<IH", 0, 0x0001 if column["type"].lower() != "null" else 0)
        out += ColumnType(column["type"], column.get("collation")).info + b_varchar(column.get("name", ""))
    return out


def rows_tokens(columns, rows, nbc):
    types = [ColumnType(c["type"], c.get("collation")) for c in columns]
    out = bytearray()
    for row in rows:
        if nbc:
            bitmap = bytearray((len(types) + 7) // 8)
            body = bytearray()
            for i, (t, v) in enumerate(zip(types, row)):
                if v is None:
                    bitmap[i // 8] |= 1 << (i % 8)
                else:
                    body += t.encode(v)
            out += bytes([0xD2]) + bitmap + body
        else:
            out += bytes([0xD1]) + b"".join(t.encode(v) for t, v in zip(types, row))
    return bytes(out)


def paged(sql, columns, rows):
    """The page of a table's rows that the statement's ORDER BY, OFFSET and
    FETCH NEXT ask for."""
    m = re.search(r"ORDER BY (.+?) OFFSET (\d+) ROWS FETCH NEXT (\d+) ROWS ONLY", sql, re.S)
    if not m:
        return rows
    order = m.group(1).strip()
    if order != "(SELECT NULL)":
        names = [c["name"] for c in columns]
        keys = [names.index(part.strip()[1:-1].replace("]]", "]")) for part in re.findall(r"\[(?:[^\]]|\]\])*\]", order)]
        rows = sorted(rows, key=lambda row: [row[k] for k in keys])
    start = int(m.group(2))
    return rows[start:start + int(m.group(3))]


def done(token, status, count):
    return bytes([token]) + struct.pack("<HHQ", status, 0xC1, count)


def message(token, number, state, severity, text, line=1, proc=""):
    body = struct.pack("<IBB", number, state, severity) + us_varchar(text) + b_varchar(SERVER_NAME) + \
        b_varchar(proc) + struct.pack("<I", line)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def env_change(kind, new, old):
    body = bytes([kind]) + new + old
    return bytes([0xE3]) + struct.pack("<H", len(body)) + body


# ---- values of parameters -------------------------------------------------------------

def read_type_info(r):
    code = r.u8()
    info = {"code": code}
    fixed = {0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x3A: 4, 0x3B: 4, 0x3C: 8, 0x3D: 8, 0x3E: 8, 0x7A: 4, 0x7F: 8,
             0x1F: 0}
    if code in fixed:
        info["size"] = fixed[code]
        info["form"] = "fixed"
    elif code in (0x24, 0x26, 0x68, 0x6D, 0x6E, 0x6F):
        info["size"] = r.u8()
        info["form"] = "bytelen"
    elif code in (0x6A, 0x6C):
        info["size"], info["precision"], info["scale"] = r.u8(), r.u8(), r.u8()
        info["form"] = "bytelen"
    elif code == 0x28:
        info["form"] = "bytelen"
    elif code in (0x29, 0x2A, 0x2B):
        info["scale"] = r.u8()
        info["form"] = "bytelen"
    elif code in (0xA5, 0xA7, 0xAD, 0xAF, 0xE7, 0xEF):
        info["size"] = r.u16()
        if code in (0xA7, 0xAF, 0xE7, 0xEF):
            r.take(5)
        info["form"] = "plp" if info["size"] == 0xFFFF else "ushort"
    elif code in (0x22, 0x23, 0x63):
        info["size"] = r.u32()
        if code != 0x22:
            r.take(5)
        info["form"] = "long"
    elif code == 0xF1:
        if r.u8():
            r.b_varchar(), r.b_varchar(), r.us_varchar()
        info["form"] = "plp"
    else:
        raise ValueError("parameter type 0x%02X" % code)
    return info


def read_param_value(r, info):
    form = info["form"]
    if form == "fixed":
        data = r.take(info["size"])
    elif form == "bytelen":
        n = r.u8()
        if n == 0:
            return None
        data = r.take(n)
    elif form == "ushort":
        n = r.u16()
        if n == 0xFFFF:
            return None
        data = r.take(n)
    elif form == "long":
        n = r.u32()
        if n == 0xFFFFFFFF:
            return None
        data = r.take(n)
    else:
        total = r.u64()
        if total == 0xFFFFFFFFFFFFFFFF:
            return None
        data = b""
        while True:
            chunk = r.u32()
            if chunk == 0:
                break
            data += r.take(chunk)
    code = info["code"]
    if code in (0x26, 0x30, 0x34, 0x38, 0x7F):
        return int.from_bytes(data, "little", signed=len(data) > 1)
    if code in (0x68, 0x32):
        return bool(data[0])
    if code in (0x6D, 0x3B, 0x3E):
        return struct.unpack("<f" if len(data) == 4 else "<d", data)[0]
    if code in (0xE7, 0xEF, 0x63, 0xF1):
        return data.decode("utf-16-le", "replace")
    if code in (0xA7, 0xAF, 0x23):
        return data.decode("utf-8", "replace")
    if code in (0x6E, 0x3C, 0x7A):
        return money_text(data)
    if code in (0x28, 0x29, 0x2A, 0x2B) or (code in (0x6F, 0x3D, 0x3A)):
        return temporal_text(code, data, info.get("scale", 7))
    if code in (0x6A, 0x6C):
        value = int.from_bytes(data[1:], "little")
        scale = info["scale"]
        text = str(value).rjust(scale + 1, "0")
        text = text[:-scale] + "." + text[-scale:] if scale else text
        return text if data[0] else "-" + text
    return "0x" + data.hex()


TYPE_WORDS = {0x26: {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}, 0x68: "bit", 0x6D: {4: "real", 8: "float"},
              0xE7: "nvarchar", 0xEF: "nchar", 0xA7: "varchar", 0xAF: "char", 0xA5: "varbinary", 0xAD: "binary",
              0x6A: "decimal", 0x6C: "numeric", 0x24: "uniqueidentifier", 0x28: "date", 0x29: "time",
              0x2A: "datetime2", 0x2B: "datetimeoffset", 0x6F: "datetime", 0x6E: "money", 0x63: "ntext",
              0x23: "text", 0x22: "image", 0xF1: "xml", 0x38: "int", 0x7F: "bigint", 0x30: "tinyint", 0x34: "smallint",
              0x32: "bit", 0x3E: "float", 0x3B: "real"}


def type_word(info):
    word = TYPE_WORDS.get(info["code"], "0x%02X" % info["code"])
    if isinstance(word, dict):
        word = word.get(info.get("size"), "?")
    if info["code"] in (0x29, 0x2A, 0x2B):
        word += "(%d)" % info["scale"]
    if info["code"] == 0x6F and info.get("size") == 4:
        word = "smalldatetime"
    if info["code"] == 0x6E and info.get("size") == 4:
        word = "smallmoney"
    if info.get("form") == "plp" and info["code"] in (0xE7, 0xA7, 0xA5):
        word += "(max)"
    return word


def clock_text(units_100ns, scale):
    seconds, units = divmod(units_100ns, 10_000_000)
    text = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    if scale:
        text += "." + ("%07d" % units)[:scale]
    return text


def day_text(days_since_0001):
    import datetime
    return datetime.date.fromordinal(days_since_0001 + 1).isoformat()


def temporal_text(code, data, scale):
    """A date or time parameter in the script's form of its type."""
    if code == 0x28:
        return day_text(int.from_bytes(data, "little"))
    if code in (0x6F, 0x3D, 0x3A):
        if len(data) == 4:
            days, minutes = struct.unpack("<HH", data)
            return day_text(days + 693595) + " " + clock_text(minutes * 600_000_000, 0)
        days, ticks = struct.unpack("<iI", data)
        return day_text(days + 693595) + " " + clock_text((ticks * 10 + 1) // 3 * 10_000, 3)
    size = 3 if scale <= 2 else 4 if scale <= 4 else 5
    units = int.from_bytes(data[:size], "little") * 10 ** (7 - scale)
    if code == 0x29:
        return clock_text(units, scale)
    days = int.from_bytes(data[size:size + 3], "little")
    if code == 0x2A:
        return day_text(days) + " " + clock_text(units, scale)
    offset = struct.unpack("<h", data[size + 3:size + 5])[0]
    days, units = divmod(days * 864_000_000_000 + units + offset * 600_000_000, 864_000_000_000)
    return "%s %s%s%02d:%02d" % (day_text(days), clock_text(units, scale), "-" if offset < 0 else "+",
                                 abs(offset) // 60, abs(offset) % 60)


# ---- what the server makes of a parameter stored into a column ------------------------

class Refused(Exception):
    def __init__(self, number, text):
        super().__init__(text)
        self.number = number


DATE_RE = r"(\d{4})-(\d{2})-(\d{2})"
CLOCK_RE = r"(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d*))?)?"
OFFSET_RE = r"\s*(Z|[+-]\d{2}:\d{2})?"
CHARACTER_TYPES = ("nvarchar", "nchar", "varchar", "char", "ntext", "text")
# Session languages whose date format puts the day first (dmy).
DAY_FIRST_LANGUAGES = ("british", "Deutsch", "Français", "Italiano", "Español")


def clock_of(match, first, digits):
    """HH:MM:SS.fffffff of a matched clock; refused past `digits` fraction digits."""
    if match.group(first) is None:
        return "00:00:00"
    fraction = match.group(first + 3) or ""
    if len(fraction) > digits:
        raise Refused(241, "Conversion failed when converting date and/or time from character string.")
    h, m, sec = int(match.group(first)), int(match.group(first + 1)), int(match.group(first + 2) or 0)
    if h > 23 or m > 59 or sec > 59:
        raise Refused(241, "Conversion failed when converting date and/or time from character string.")
    return "%02d:%02d:%02d.%s" % (h, m, sec, fraction or "0")


def date_of(match, low_year, day_first=False):
    import datetime
    year, month, day = int(match.group(1)), int(match.group(2)), int(match.group(3))
    if day_first:
        month, day = day, month
    try:
        day = datetime.date(year, month, day)
    except ValueError:
        raise Refused(241, "Conversion failed when converting date and/or time from character string.")
    if day.year < low_year:
        raise Refused(242, "The conversion of a nvarchar data type to a datetime data type resulted in an "
                           "out-of-range value.")
    return day.isoformat()


def temporal_from_text(target, text, day_first=False):
    """A character parameter's text as the server reads it into a date or time
    column: datetime takes at most three fraction digits, the others seven.
    Under a day-first language, datetime and smalldatetime read YYYY-MM-DD
    (alone or with a space before the time) as year, day, month; with a T
    before the time, as year, month, day."""
    text = text.strip()
    refused = Refused(241, "Conversion failed when converting date and/or time from character string.")
    base = target.base[:-len("fixed")] if target.base.endswith("fixed") else target.base
    if base == "time":
        m = re.fullmatch(CLOCK_RE, text)
        if not m:
            raise refused
        return clock_of(m, 1, 7)
    if base == "date":
        m = re.fullmatch(DATE_RE, text)
        if not m:
            raise refused
        return date_of(m, 1)
    with_offset = base == "datetimeoffset"
    m = re.fullmatch(DATE_RE + "(?:([ T])" + CLOCK_RE + ")?" + (OFFSET_RE if with_offset else ""), text)
    if not m:
        raise refused
    legacy = base in ("datetime", "smalldatetime")
    swapped = legacy and day_first and m.group(4) != "T"
    value = date_of(m, 1753 if legacy else 1, swapped) + " " + clock_of(m, 5, 3 if legacy else 7)
    if with_offset:
        offset = m.group(9) or "+00:00"
        value += "+00:00" if offset == "Z" else offset
    return value


def stored_payload(target, param, day_first=False):
    """The bytes a column of type `target` holds after the server converts the
    parameter into it, as it does for an INSERT, an UPDATE or a comparison;
    Refused with the server's error where it does not convert it."""
    source, value = param["type"].split("(")[0], param["value"]
    if value is None:
        return None
    b = target.base[:-len("fixed")] if target.base.endswith("fixed") else target.base
    character = source in CHARACTER_TYPES
    if b in ("varbinary", "binary", "image"):
        if source not in ("varbinary", "binary", "image"):
            name = target.word.lower() if target.arg == "max" else b
            raise Refused(257, "Implicit conversion from data type %s to %s is not allowed. Use the CONVERT "
                               "function to run this query." % (source, name))
        data = hex_bytes(value)
        return data.ljust(int(target.arg or 1), b"\x00") if b == "binary" else data
    if b in ("money", "smallmoney"):
        if character and not re.fullmatch(r"\s*[+-]?(\d+\.?\d*|\.\d+)\s*", value):
            raise Refused(235, "Cannot convert a char value to money. The char value has incorrect syntax.")
        try:
            return target.payload(value.strip() if character else value)
        except ValueError:
            raise Refused(8115, "Arithmetic overflow error converting expression to data type %s." % b)
    if b in ("datetime", "smalldatetime", "datetime2", "time", "date", "datetimeoffset"):
        if character:
            return target.payload(temporal_from_text(target, value, day_first))
        if source in ("datetime", "smalldatetime", "datetime2", "time", "date", "datetimeoffset"):
            return target.payload(value)
        raise Refused(206, "Operand type clash: %s is incompatible with %s" % (source, b))
    if b in CHARACTER_TYPES:
        if source in ("varbinary", "binary", "image"):
            return hex_bytes(value)  # the bytes become the characters, not their 0x text
        return target.payload(value if isinstance(value, str) else json.dumps(value))
    raise ValueError("the stand-in does not convert %s into %s" % (source, target.word))


# ---- one connection ----------------------------------------------------------------

class Connection:
    def __init__(self, sock, server):
        self.sock = sock
        self.server = server
        self.tls = None
        self.incoming = None
        self.outgoing = None
        self.buffer = b""
        self.packet_size = 4096
        self.login_database = "master"
        self.database = "master"
        self.session = 0
        self.transaction = None  # the descriptor of the open transaction
        self.transactions = 0

    # -- bytes
    def raw_recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        return data

    def recv_exact(self, n):
        while len(self.buffer) < n:
            if self.tls is not None:
                try:
                    self.buffer += self.tls.read(65536)
                    continue
                except ssl.SSLWantReadError:
                    self.incoming.write(self.raw_recv())
                    continue
                except ssl.SSLZeroReturnError:
                    raise Closed()
            self.buffer += self.raw_recv()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send_raw(self, data):
        self.sock.sendall(data)

    def send_bytes(self, data):
        if self.tls is not None:
            self.tls.write(data)
            self.send_raw(self.outgoing.read())
        else:
            self.send_raw(data)

    def read_message(self):
        kind, status, payload = None, 0, b""
        while True:
            header = self.recv_exact(8)
            kind, status = header[0], header[1] if kind is None else status
            length = struct.unpack(">H", header[2:4])[0]
            payload += self.recv_exact(length - 8)
            if header[1] & EOM:
                return kind, status, payload

    def packets(self, kind, payload):
        room = self.packet_size - 8
        out = b""
        chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
        for i, chunk in enumerate(chunks):
            status = EOM if i == len(chunks) - 1 else 0
            out += struct.pack(">BBHHBB", kind, status, len(chunk) + 8, self.session & 0xFFFF, (i + 1) % 256, 0)
            out += chunk
        return out

    def send_message(self, payload, drop_after=None):
        data = self.packets(REPLY, payload)
        if drop_after is not None:
            self.send_bytes(data[:drop_after])
            raise Closed()
        self.send_bytes(data)

    def record(self, **entry):
        entry["session"] = self.session
        self.server.recorder.write(entry)

    # -- handshake
    def serve(self):
        kind, _, payload = self.read_message()
        if kind != PRELOGIN:
            return
        offered = self.parse_prelogin(payload)
        mode = self.server.encryption
        if mode == "none":
            answer = ENC_NOT_SUP
        elif mode == "force":
            answer = ENC_REQ if offered != ENC_NOT_SUP else None
        else:
            answer = {ENC_OFF: ENC_OFF, ENC_ON: ENC_ON, ENC_REQ: ENC_ON, ENC_NOT_SUP: ENC_NOT_SUP}[offered]
        self.record(kind="prelogin", encryption=offered, answer=answer)
        if answer is None:
            return
        self.send_raw(self.packets(REPLY, self.prelogin_reply(answer)))
        whole = answer in (ENC_ON, ENC_REQ)
        if answer != ENC_NOT_SUP:
            if not self.handshake():
                return
        kind, _, payload = self.read_message()
        if kind != LOGIN7:
            return
        tls_used = self.tls is not None
        if not whole:
            self.tls = None  # the login alone travelled under TLS
        if not self.login(payload, tls_used=tls_used):
            return
        while True:
            kind, status, payload = self.read_message()
            self.request(kind, status, payload)

    def parse_prelogin(self, payload):
        r = Reader(payload)
        encryption = ENC_NOT_SUP
        while True:
            token = r.u8()
            if token == 0xFF:
                break
            offset, length = struct.unpack(">HH", r.take(4))
            if token == 1:
                encryption = payload[offset]
        return encryption

    def prelogin_reply(self, answer):
        options = [(0, bytes([16, 0, 0x07, 0xD0, 0, 0])), (1, bytes([answer])), (2, b"\x00"), (3, b""), (4, b"\x00")]
        header, body = b"", b""
        offset = len(options) * 5 + 1
        for token, data in options:
            header += struct.pack(">BHH", token, offset + len(body), len(data))
            body += data
        return header + b"\xff" + body

    def handshake(self):
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.server.tls_context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pending = self.outgoing.read()
                if pending:
                    self.send_raw(self.packets(PRELOGIN, pending))
                header = self.recv_exact(8)
                length = struct.unpack(">H", header[2:4])[0]
                self.incoming.write(self.recv_exact(length - 8))
            except ssl.SSLError as e:
                self.record(kind="tls_failed", error=str(e))
                pending = self.outgoing.read()
                if pending:
                    self.send_raw(self.packets(PRELOGIN, pending))
                return False
        pending = self.outgoing.read()
        if pending:
            self.send_raw(self.packets(PRELOGIN, pending))
        self.tls = tls
        return True

    def login(self, payload, tls_used):
        r = Reader(payload)
        r.u32()
        version, packet_size = r.u32(), r.u32()
        r.take(12)
        flags1, flags2, type_flags, flags3 = r.take(4)
        r.take(8)
        fields = {}
        for name in ("host", "user", "password", "app", "server", "extension", "library", "language", "database"):
            fields[name] = struct.unpack("<HH", r.take(4))
        def text(name):
            offset, length = fields[name]
            raw = payload[offset:offset + length * 2]
            if name == "password":
                raw = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in raw)
            return raw.decode("utf-16-le", "replace")
        user, password, database = text("user"), text("password"), text("database")
        self.session, active = self.server.recorder.open_session()
        self.counted = True
        self.record(kind="login", tds_version="0x%08X" % version, packet_size=packet_size, user=user,
                    password_ok=password == self.server.password, app=text("app"), server=text("server"),
                    library=text("library"), database=database, tls=tls_used, active_sessions=active)
        if user != self.server.user or password != self.server.password:
            out = message(0xAA, 18456, 1, 14, "Login failed for user '%s'." % user)
            out += done(0xFD, DONE_ERROR, 0)
            self.send_message(out)
            return False
        self.login_database = database or "master"
        self.database = self.login_database
        self.packet_size = 4096
        out = env_change(1, b_varchar(self.database), b_varchar("master"))
        out += message(0xAB, 5701, 2, 0, "Changed database context to '%s'." % self.database)
        out += env_change(7, bytes([5]) + COLLATION, bytes([0]))
        out += env_change(2, b_varchar(self.server.language), b_varchar(""))
        ack = bytes([1]) + bytes([0x74, 0, 0, 4]) + b_varchar("Microsoft SQL Server") + bytes([16, 0, 0x07, 0xD0])
        out += bytes([0xAD]) + struct.pack("<H", len(ack)) + ack
        out += env_change(4, b_varchar("4096"), b_varchar("4096"))
        out += done(0xFD, 0, 0)
        self.send_message(out)
        return True

    # -- requests
    def request(self, kind, status, payload):
        reset = bool(status & RESET)
        if reset:
            self.database = self.login_database
        if kind == ATTENTION:
            self.record(kind="attention")
            self.send_message(done(0xFD, DONE_ATTN, 0))
            return
        r = Reader(payload)
        descriptor = ""
        if kind in (BATCH, RPC) and r.left() >= 4:
            total = struct.unpack("<I", payload[:4])[0]
            if 4 <= total <= len(payload) and total >= 22:
                descriptor = self.descriptor_in(payload[:total])
                r.take(total)
        if kind == BATCH:
            sql = r.take(r.left()).decode("utf-16-le", "replace")
            self.record(kind="batch", sql=sql, reset=reset, database=self.database, transaction=descriptor,
                        in_transaction=self.transaction is not None)
            self.answer(sql, in_proc=False)
        elif kind == RPC:
            self.rpc(r, reset, descriptor)
        elif kind == TRANSACTION:
            self.record(kind="transaction")
            self.send_message(done(0xFD, 0, 0))
        else:
            self.record(kind="unknown_packet", packet=kind)
            self.send_message(done(0xFD, DONE_ERROR, 0))

    @staticmethod
    def descriptor_in(headers):
        """The transaction descriptor of ALL_HEADERS in hex; "" when zero."""
        r = Reader(headers)
        r.u32()
        while r.left() >= 6:
            length, kind = r.u32(), r.u16()
            data = r.take(length - 6)
            if kind == 2 and len(data) >= 8:
                return "" if data[:8] == bytes(8) else data[:8].hex()
        return ""

    def rpc(self, r, reset, descriptor):
        switch = r.u16()
        proc = r.u16() if switch == 0xFFFF else r.take(switch * 2).decode("utf-16-le")
        r.u16()
        params = []
        while r.left() > 0:
            if r.data[r.pos] in (0x80, 0xFF):
                break
            name = r.b_varchar()
            r.u8()
            info = read_type_info(r)
            params.append({"name": name, "type": type_word(info), "value": read_param_value(r, info)})
        if proc in (10, "sp_executesql") and params:
            sql = params[0]["value"] or ""
            declared = params[1]["value"] if len(params) > 1 else ""
            # Statements one a line, each ending in a semicolon, that each
            # have a rule of their own are answered one after another, and
            # recorded so, with the request's parameters.
            parts = sql.split(";\n")
            if len(parts) < 2 or any(self.server.script.find_rule(part) is None for part in parts):
                parts = [sql]
            for part in parts:
                self.record(kind="rpc", sql=part, declared=declared, params=params[2:], reset=reset,
                            database=self.database, transaction=descriptor,
                            in_transaction=self.transaction is not None)
            self.answer_all(parts, params=params[2:])
        else:
            self.record(kind="rpc_other", proc=proc, params=params, reset=reset)
            self.send_message(bytes([0x79]) + struct.pack("<i", 0) + done(0xFE, 0, 0))

    def builtin(self, sql):
        use = re.fullmatch(r"\s*USE\s+\[?([^\]\s;]+)\]?\s*;?\s*", sql, re.I)
        if use:
            return [{"use": use.group(1)}]
        # A SET NOCOUNT before it changes nothing here: every count the script
        # gives is sent.
        tran = re.fullmatch(r"\s*(?:SET\s+NOCOUNT\s+(?:ON|OFF)\s*;\s*)?(BEGIN|COMMIT|ROLLBACK)(?:\s+TRAN(?:SACTION)?)?\s*;?\s*",
                            sql, re.I)
        if tran:
            return [{tran.group(1).lower(): True}]
        if re.fullmatch(r"\s*SELECT\s+1\s*;?\s*", sql, re.I):
            return [{"columns": [{"name": "", "type": "int"}], "rows": [[1]]}]
        if re.fullmatch(r"\s*SELECT\s+DB_NAME\(\)\s*;?\s*", sql, re.I):
            return [{"columns": [{"name": "", "type": "nvarchar(128)"}], "rows": [[self.database]]}]
        if re.fullmatch(r"\s*SELECT\s+@@SPID\s*;?\s*", sql, re.I):
            return [{"columns": [{"name": "", "type": "smallint"}], "rows": [[self.session]]}]
        return None

    def transaction_change(self, begin, commit):
        """The ENVCHANGE of a transaction that starts, commits or rolls back."""
        if begin:
            if self.transaction is not None:
                return b""  # nested: only the outermost is reported
            self.transactions += 1
            self.transaction = struct.pack("<II", self.session, self.transactions)
            return env_change(8, bytes([8]) + self.transaction, bytes([0]))
        if self.transaction is None:
            return message(0xAA, 3902 if commit else 3903, 1, 16, "The %s TRANSACTION request has no corresponding "
                           "BEGIN TRANSACTION." % ("COMMIT" if commit else "ROLLBACK"))
        old, self.transaction = self.transaction, None
        self.record(kind="commit" if commit else "rollback")
        return env_change(9 if commit else 10, bytes([0]), bytes([8]) + old)

    def store(self, sql, columns, params):
        """Converts each parameter into the column it goes to, as the server
        would; the server's error for the first it cannot convert, else None."""
        stored = []
        for column, param in zip(columns, params):
            if column is None:
                continue
            target = ColumnType(column["type"], column.get("collation"))
            try:
                data = stored_payload(target, param, self.server.language in DAY_FIRST_LANGUAGES)
            except Refused as e:
                self.record(kind="refused", sql=sql, param=param["name"], number=e.number, error=str(e))
                return [{"error": str(e), "number": e.number}]
            was = column.get("was")
            same = data == (None if was is None else target.payload(was))
            stored.append({"param": param["name"], "type": column["type"],
                           "stored": None if data is None else "0x" + data.hex(), "unchanged": same})
        self.record(kind="stored", sql=sql, values=stored)
        return None

    def matching(self, sql, conditions, params, reply):
        """The reply with only the rows each parameter's column equals, after
        the server's conversion; the server's error for one it cannot convert."""
        day_first = self.server.language in DAY_FIRST_LANGUAGES
        out = []
        for item in reply:
            if "columns" not in item:
                out.append(item)
                continue
            names = [c["name"] for c in item["columns"]]
            rows = item.get("rows", [])
            for condition, param in zip(conditions, params):
                if condition is None:
                    continue
                index = names.index(condition["column"])
                column = item["columns"][index]
                target = ColumnType(column["type"], column.get("collation"))
                try:
                    wanted = stored_payload(target, param, day_first)
                except Refused as e:
                    self.record(kind="refused", sql=sql, param=param["name"], number=e.number, error=str(e))
                    return [{"error": str(e), "number": e.number}]
                rows = [r for r in rows if r[index] is not None and target.payload(r[index]) == wanted]
            out.append(dict(item, rows=rows))
        return out

    def answer(self, sql, in_proc, params=()):
        if in_proc:
            self.answer_all([sql], params)
            return
        out, drop_after = self.reply_tokens(sql, False, params)
        self.send_message(bytes(out), drop_after=drop_after)

    def answer_all(self, statements, params=()):
        """The replies of a procedure call's statements, in one message."""
        out = bytearray()
        drop_after = None
        for sql in statements:
            tokens, drop = self.reply_tokens(sql, True, params)
            if drop is not None and drop_after is None:
                drop_after = len(out) + drop
            out += tokens
        out += bytes([0x79]) + struct.pack("<i", 0) + done(0xFE, 0, 0)
        self.send_message(bytes(out), drop_after=drop_after)

    def reply_tokens(self, sql, in_proc, params):
        rule = self.server.script.find_rule(sql)
        reply = None if rule is None else rule["reply"]
        if rule is not None and "store" in rule:
            reply = self.store(sql, rule["store"], params) or reply
        if rule is not None and "match" in rule:
            reply = self.matching(sql, rule["match"], params, reply)
        if reply is None:
            reply = self.builtin(sql)
        if reply is None:
            self.record(kind="unmatched", sql=sql)
            reply = [{"count": None}]
        out = bytearray()
        done_token = 0xFF if in_proc else 0xFD
        drop_after = None
        for i, item in enumerate(reply):
            last = i == len(reply) - 1
            more = 0 if (last and not in_proc) else DONE_MORE
            if "hold" in item:
                while not os.path.exists(item["hold"]):
                    time.sleep(0.02)
                continue
            if "drop_after" in item:
                drop_after = len(out) + item["drop_after"] + 8
                continue
            if "begin" in item or "commit" in item or "rollback" in item:
                out += self.transaction_change("begin" in item, "commit" in item)
                out += done(done_token, more, 0)
            elif "use" in item:
                old, self.database = self.database, item["use"]
                out += env_change(1, b_varchar(self.database), b_varchar(old))
                out += message(0xAB, 5701, 2, 0, "Changed database context to '%s'." % self.database)
                out += done(done_token, more, 0)
            elif "error" in item:
                out += message(0xAA, item.get("number", 50000), 1, item.get("severity", 16), item["error"],
                               line=item.get("line", 1))
                out += done(done_token, more | DONE_ERROR, 0)
            elif "columns" in item:
                rows = item.get("rows", [])
                if item.get("paged"):
                    rows = paged(sql, item["columns"], rows)
                out += colmetadata(item["columns"]) + rows_tokens(item["columns"], rows, item.get("nbc", False))
                out += done(done_token, more | DONE_COUNT, len(rows))
            elif "raw_hex" in item:
                out += bytes.fromhex(item["raw_hex"])
            else:
                count = item.get("count")
                out += done(done_token, more | (DONE_COUNT if count is not None else 0), count or 0)
        if not reply or all("hold" in x or "drop_after" in x for x in reply):
            out += done(done_token, 0, 0)
        return out, drop_after


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = Connection(self.request, self.server)
        try:
            connection.serve()
        except (Closed, ConnectionError, ssl.SSLError, ValueError, struct.error) as e:
            if not isinstance(e, Closed):
                self.server.recorder.write({"kind": "closed", "error": repr(e), "session": connection.session})
        finally:
            if connection.transaction is not None:
                self.server.recorder.write({"kind": "closed_in_transaction", "session": connection.session})
            if getattr(connection, "counted", False):
                self.server.recorder.close_session()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--user", default="ostrel")
    parser.add_argument("--password", default="ostrel")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--encryption", choices=("login", "force", "none"))
    parser.add_argument("--language", default="us_english")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.recorder = Recorder(args.record)
    server.script = Script(args.script)
    server.user, server.password = args.user, args.password
    server.language = args.language
    server.encryption = args.encryption or ("login" if args.tls else "none")
    if server.encryption != "none":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.tls_context = context
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
