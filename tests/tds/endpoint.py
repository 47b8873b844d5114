#!/usr/bin/env python3
"""A small TDS 7.4 server over loopback that serves the tables of a SQLite file.

It stands in for the SQL Server of production in tests: the real FreeTDS ODBC
driver logs in to it, sends its batches and RPCs, and reads typed columns back.
Statements run on SQLite after two rewrites only (`@P1`.. parameters and the
`name=expression` select item); anything else runs as written, so a statement
SQLite cannot read fails here the way a wrong statement fails on the server.

    endpoint.py --db FILE [--port N] [--port-file F] [--user U --password P]
                [--database NAME] [--log F] [--hang] [--drop-after-rows N]

Port 0 (the default) picks a free port; the port is written to --port-file and
as the first line on standard output. SIGTERM stops the endpoint.
"""

import argparse
import datetime
import decimal
import hashlib
import json
import os
import re
import signal
import socket
import sqlite3
import struct
import sys
import threading

# Packet types.
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12
STATUS_EOM = 0x01

# Tokens.
TOK_COLMETADATA = 0x81
TOK_ROW = 0xD1
TOK_RETURNSTATUS = 0x79
TOK_RETURNVALUE = 0xAC
TOK_ERROR = 0xAA
TOK_LOGINACK = 0xAD
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF
DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# Data types.
T_INTN = 0x26
T_BITN = 0x68
T_FLTN = 0x6D
T_MONEYN = 0x6E
T_DATETIMN = 0x6F
T_DECIMALN = 0x6A
T_NUMERICN = 0x6C
T_BIGVARCHAR = 0xA7
T_BIGCHAR = 0xAF
T_NVARCHAR = 0xE7
T_NCHAR = 0xEF
T_BIGVARBINARY = 0xA5
T_BIGBINARY = 0xAD
T_TEXT = 0x23
T_NTEXT = 0x63
T_IMAGE = 0x22
T_GUID = 0x24
T_DATEN = 0x28
T_TIMEN = 0x29
T_DATETIME2N = 0x2A
T_DATETIMEOFFSETN = 0x2B
FIXED_TYPES = {0x1F: 0, 0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x3A: 4, 0x3B: 4,
               0x3C: 8, 0x3D: 8, 0x3E: 8, 0x7A: 4, 0x7F: 8}

# Latin1_General, case-insensitive: LCID 0x0409, code page 1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
SERVER_CODEC = "cp1252"

# Stored procedures by the ids FreeTDS sends them with.
PROC_NAMES = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
              13: "sp_prepexec", 15: "sp_unprepare"}

ERR_LOGIN_FAILED = 18456
ERR_CANNOT_OPEN_DB = 4060
ERR_INVALID_OBJECT = 208
ERR_SYNTAX = 102
ERR_CONVERSION = 245

DAY_ZERO = datetime.datetime(1900, 1, 1)


class ProtocolError(Exception):
    pass


class SqlError(Exception):
    def __init__(self, number, message):
        super().__init__(message)
        self.number = number
        self.message = message


# --------------------------------------------------------------------------
# Wire helpers


def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("message ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def b_varchar(self):
        return self.take(self.u8() * 2).decode("utf-16-le")

    def at_end(self):
        return self.pos >= len(self.data)


# --------------------------------------------------------------------------
# Column types


class ColType:
    """One result column: its name, TDS type and how its values go on the wire."""

    def __init__(self, name, kind, size=0, precision=0, scale=0):
        self.name = name
        self.kind = kind  # int, bit, float, decimal, numeric, money, datetime, varchar, nvarchar, varbinary
        self.size = size
        self.precision = precision
        self.scale = scale

    def type_info(self):
        k = self.kind
        if k == "int":
            return bytes([T_INTN, self.size])
        if k == "bit":
            return bytes([T_BITN, 1])
        if k == "float":
            return bytes([T_FLTN, self.size])
        if k == "money":
            return bytes([T_MONEYN, self.size])
        if k == "datetime":
            return bytes([T_DATETIMN, 8])
        if k in ("decimal", "numeric"):
            tag = T_DECIMALN if k == "decimal" else T_NUMERICN
            return bytes([tag, decimal_length(self.precision), self.precision, self.scale])
        if k == "varchar":
            return bytes([T_BIGVARCHAR]) + struct.pack("<H", self.size) + COLLATION
        if k == "nvarchar":
            return bytes([T_NVARCHAR]) + struct.pack("<H", self.size * 2) + COLLATION
        if k == "varbinary":
            return bytes([T_BIGVARBINARY]) + struct.pack("<H", self.size)
        raise AssertionError(k)

    def metadata(self):
        # UserType, Flags (nullable), TYPE_INFO, ColName.
        return struct.pack("<IH", 0, 0x0001) + self.type_info() + b_varchar(self.name)

    def value(self, v):
        """The ROW bytes of one value of this column."""
        k = self.kind
        short_len = k in ("varchar", "nvarchar", "varbinary")
        if v is None:
            return b"\xff\xff" if short_len else b"\x00"
        try:
            if k == "int":
                fmt = {1: "<B", 2: "<h", 4: "<i", 8: "<q"}[self.size]
                return bytes([self.size]) + struct.pack(fmt, to_int(v))
            if k == "bit":
                return b"\x01" + bytes([1 if to_int(v) else 0])
            if k == "float":
                return bytes([self.size]) + struct.pack("<f" if self.size == 4 else "<d", float(v))
            if k == "money":
                units = int((to_decimal(v) * 10000).to_integral_value(decimal.ROUND_HALF_UP))
                if self.size == 4:
                    return b"\x04" + struct.pack("<i", units)
                return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
            if k == "datetime":
                days, ticks = to_datetime_parts(v)
                return b"\x08" + struct.pack("<iI", days, ticks)
            if k in ("decimal", "numeric"):
                d = to_decimal(v).scaleb(self.scale).to_integral_value(decimal.ROUND_HALF_UP)
                length = decimal_length(self.precision)
                magnitude = int(abs(d)).to_bytes(length - 1, "little")
                return bytes([length, 0 if d < 0 else 1]) + magnitude
            if k == "varchar":
                data = to_text(v).encode(SERVER_CODEC, errors="replace")[:self.size]
                return struct.pack("<H", len(data)) + data
            if k == "nvarchar":
                data = to_text(v).encode("utf-16-le")[:self.size * 2]
                return struct.pack("<H", len(data)) + data
            if k == "varbinary":
                data = v if isinstance(v, bytes) else to_text(v).encode("utf-8")
                data = data[:self.size]
                return struct.pack("<H", len(data)) + data
        except (ValueError, TypeError, ArithmeticError, OverflowError, struct.error) as e:
            raise SqlError(ERR_CONVERSION,
                           "Conversion failed for column '%s': %s" % (self.name, e))
        raise AssertionError(k)


def decimal_length(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def to_int(v):
    if isinstance(v, (bytes, bytearray)):
        raise ValueError("binary value")
    if isinstance(v, float):
        return int(v)
    return int(str(v).strip())


def to_decimal(v):
    if isinstance(v, float):
        return decimal.Decimal(repr(v))
    return decimal.Decimal(str(v).strip())


def to_text(v):
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).decode("utf-8", errors="replace")
    return str(v)


def to_datetime_parts(v):
    text = str(v).strip()
    for fmt in ("%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"):
        try:
            when = datetime.datetime.strptime(text, fmt)
            break
        except ValueError:
            continue
    else:
        raise ValueError("not a date: %r" % text)
    delta = when - DAY_ZERO
    midnight = when.replace(hour=0, minute=0, second=0, microsecond=0)
    ms = (when - midnight) / datetime.timedelta(milliseconds=1)
    return delta.days, int(round(ms * 300 / 1000))


TYPE_PATTERN = re.compile(r"^\s*([a-z0-9_]+)\s*(?:\(\s*(\w+)\s*(?:,\s*(\d+)\s*)?\))?", re.I)


def column_type_from_declared(name, declared):
    """The column type for an SQLite declared type, or None when it is not one we serve."""
    m = TYPE_PATTERN.match(declared or "")
    if not m:
        return None
    base = m.group(1).lower()
    arg1, arg2 = m.group(2), m.group(3)
    ints = {"int": 4, "integer": 4, "bigint": 8, "smallint": 2, "tinyint": 1}
    if base in ints:
        return ColType(name, "int", ints[base])
    if base == "bit":
        return ColType(name, "bit", 1)
    if base == "float":
        return ColType(name, "float", 8)
    if base == "real":
        return ColType(name, "float", 4)
    if base in ("decimal", "numeric"):
        precision = int(arg1) if arg1 and arg1.isdigit() else 18
        scale = int(arg2) if arg2 else 0
        return ColType(name, base, precision=min(max(precision, 1), 38), scale=scale)
    if base == "money":
        return ColType(name, "money", 8)
    if base == "smallmoney":
        return ColType(name, "money", 4)
    if base in ("datetime", "smalldatetime"):
        return ColType(name, "datetime", 8)
    sizes = {"varchar": 8000, "char": 8000, "nvarchar": 4000, "nchar": 4000, "varbinary": 8000,
             "binary": 8000}
    if base in sizes:
        cap = sizes[base]
        size = int(arg1) if arg1 and arg1.isdigit() else (1 if arg1 is None else cap)
        kind = {"varchar": "varchar", "char": "varchar", "nvarchar": "nvarchar",
                "nchar": "nvarchar", "varbinary": "varbinary", "binary": "varbinary"}[base]
        return ColType(name, kind, min(max(size, 1), cap))
    return None


def column_type_from_values(name, values):
    present = [v for v in values if v is not None]
    if all(isinstance(v, int) for v in present):
        return ColType(name, "int", 8 if any(abs(v) > 0x7FFFFFFF for v in present) else 4)
    if all(isinstance(v, (int, float)) for v in present):
        return ColType(name, "float", 8)
    if all(isinstance(v, bytes) for v in present):
        return ColType(name, "varbinary", 8000)
    return ColType(name, "nvarchar", 4000)


# --------------------------------------------------------------------------
# Statement rewriting


def split_top_level(text, sep=","):
    """Splits at `sep` outside brackets and quotes; returns (start, end) spans."""
    spans, depth, quote, start = [], 0, None, 0
    for i, ch in enumerate(text):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"[":
            quote = "]" if ch == "[" else ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == sep and depth == 0:
            spans.append((start, i))
            start = i + 1
    spans.append((start, len(text)))
    return spans


def find_top_level_word(text, word, start=0):
    """Position of `word` as a whole word outside brackets and quotes, or -1."""
    depth, quote = 0, None
    pattern = re.compile(r"\b%s\b" % word, re.I)
    i = start
    while i < len(text):
        ch = text[i]
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"[":
            quote = "]" if ch == "[" else ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0 and pattern.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            return i
        i += 1
    return -1


ASSIGNED_ITEM = re.compile(r"^(\s*)([A-Za-z_][A-Za-z0-9_]*)\s*=(?!=)\s*(.*?)(\s*)$", re.S)


def rewrite_assigned_items(sql):
    """`select a, b=max(b) from t` becomes `select a, max(b) AS b from t`."""
    m = re.match(r"\s*select\b", sql, re.I)
    if not m:
        return sql
    list_start = m.end()
    list_end = find_top_level_word(sql, "from", list_start)
    if list_end < 0:
        list_end = len(sql)
    items = sql[list_start:list_end]
    out, last = [], 0
    for a, b in split_top_level(items):
        item = items[a:b]
        im = ASSIGNED_ITEM.match(item)
        out.append(items[last:a])
        if im:
            out.append("%s%s AS %s%s" % (im.group(1), im.group(3), im.group(2), im.group(4)))
        else:
            out.append(item)
        last = b
    out.append(items[last:])
    return sql[:list_start] + "".join(out) + sql[list_end:]


def rewrite_parameters(sql):
    """`@P1` (and any `@name`) outside quotes becomes the SQLite parameter `:name`."""
    out, quote, i = [], None, 0
    while i < len(sql):
        ch = sql[i]
        if quote:
            out.append(ch)
            if ch == quote:
                quote = None
            i += 1
            continue
        if ch in "'\"[":
            quote = "]" if ch == "[" else ch
            out.append(ch)
            i += 1
            continue
        if ch == "@" and i + 1 < len(sql) and sql[i + 1] != "@":
            m = re.match(r"@([A-Za-z_][A-Za-z0-9_]*)", sql[i:])
            if m:
                out.append(":" + m.group(1))
                i += m.end()
                continue
        out.append(ch)
        i += 1
    return "".join(out)


def select_items(sql):
    """The expressions of the select list, or None when it is not a plain list (`*`)."""
    m = re.match(r"\s*select\s+(?:distinct\s+)?", sql, re.I)
    if not m:
        return None
    end = find_top_level_word(sql, "from", m.end())
    items = []
    for a, b in split_top_level(sql[m.end():end if end >= 0 else len(sql)]):
        item = sql[m.end() + a:m.end() + b].strip()
        if item == "*" or item.endswith(".*"):
            return None
        alias = re.match(r"^(.*?)\s+as\s+\[?\w+\]?$", item, re.I | re.S)
        items.append(alias.group(1) if alias else item)
    return items


def param_names(definition):
    """The parameter names of an `@params` text such as `@P1 varchar(15),@P2 int`."""
    return [m.group(1) for m in re.finditer(r"@([A-Za-z_][A-Za-z0-9_]*)", definition or "")]


# --------------------------------------------------------------------------
# Query execution on SQLite


class Database:
    def __init__(self, path):
        self.path = path
        self.conn = sqlite3.connect(path)
        self.conn.isolation_level = None  # autocommit, like a server session

    def close(self):
        self.conn.close()

    def declared_types(self, sql):
        """Declared types of the columns of every table the statement names."""
        result = {}
        tables = [r[0] for r in self.conn.execute(
            "select name from sqlite_master where type in ('table','view')")]
        for table in tables:
            if not re.search(r"\b%s\b" % re.escape(table), sql, re.I):
                continue
            for row in self.conn.execute("pragma table_info(%s)" % quote_ident(table)):
                result.setdefault(row[1].lower(), row[2])
        return result

    def column_types(self, sql, text, names, rows):
        """Types the result columns: a column of a named table by its declared type, an
        aggregate or other function of one column by that column's type (count by int),
        anything else by its values, and int when there is nothing to go by."""
        declared = self.declared_types(sql)
        items = select_items(text)
        if items is not None and len(items) != len(names):
            items = None
        types = []
        for index, name in enumerate(names):
            expression = items[index] if items is not None else name
            col = None
            source = re.match(r"^\s*(?:\w+\s*\.\s*)?\[?(\w+)\]?\s*$", expression)
            call = re.match(r"^\s*(\w+)\s*\(\s*(?:distinct\s+)?(?:\w+\s*\.\s*)?\[?(\w+|\*)\]?\s*\)\s*$",
                            expression, re.I)
            if source and source.group(1).lower() in declared:
                col = column_type_from_declared(name, declared[source.group(1).lower()])
            elif call and call.group(1).lower() in ("count", "count_big"):
                col = ColType(name, "int", 8 if call.group(1).lower() == "count_big" else 4)
            elif call and call.group(2).lower() in declared:
                col = column_type_from_declared(name, declared[call.group(2).lower()])
            if col is None:
                col = column_type_from_values(name, [r[index] for r in rows])
            types.append(col)
        return types

    def run(self, sql, params, describe_only=False):
        """Runs one statement; gives (column types or None, rows, row count)."""
        if re.match(r"\s*(set|use)\b", sql, re.I):
            return None, [], 0  # session options have no meaning here
        text = rewrite_parameters(rewrite_assigned_items(sql))
        if describe_only and not re.match(r"\s*select\b", text, re.I):
            return None, [], 0
        try:
            cursor = self.conn.execute(text, params)
            if cursor.description is None:
                return None, [], max(cursor.rowcount, 0)
            names = [d[0] for d in cursor.description]
            rows = [] if describe_only else cursor.fetchall()
        except sqlite3.Error as e:
            message = str(e)
            m = re.match(r"no such table: (\S+)", message)
            if m:
                raise SqlError(ERR_INVALID_OBJECT, "Invalid object name '%s'." % m.group(1))
            raise SqlError(ERR_SYNTAX, message)
        return self.column_types(sql, text, names, rows), rows, len(rows)


def quote_ident(name):
    return '"' + name.replace('"', '""') + '"'


# --------------------------------------------------------------------------
# One client connection


class Session:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.packet_size = 4096
        self.db = None
        self.handles = {}
        self.next_handle = 1
        self.rows_sent = 0

    # -- transport

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("client closed the connection")
            data += chunk
        return data

    def read_message(self):
        """One whole message: (packet type, payload of all its packets)."""
        payload, kind = b"", None
        while True:
            header = self.recv_exact(8)
            ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            if length < 8:
                raise ProtocolError("bad packet length")
            payload += self.recv_exact(length - 8)
            kind = ptype if kind is None else kind
            if status & STATUS_EOM:
                return kind, payload

    def send_message(self, data, ptype=PKT_REPLY, final=True):
        room = self.packet_size - 8
        chunks = [data[i:i + room] for i in range(0, len(data), room)] or [b""]
        out = b""
        for index, chunk in enumerate(chunks):
            last = index == len(chunks) - 1
            status = STATUS_EOM if (last and final) else 0
            out += struct.pack(">BBHHBB", ptype, status, len(chunk) + 8, 0, (index + 1) & 0xFF, 0)
            out += chunk
        self.sock.sendall(out)

    # -- main loop

    def serve(self):
        if self.server.hang:
            while self.sock.recv(4096):
                pass
            return
        while True:
            try:
                kind, payload = self.read_message()
            except ConnectionError:
                return
            if kind == PKT_PRELOGIN:
                self.send_message(self.prelogin_reply())
            elif kind == PKT_LOGIN7:
                if not self.login(payload):
                    return
            elif kind == PKT_ATTENTION:
                self.send_message(done(TOK_DONE, DONE_ATTN, 0))
            elif self.db is None:
                raise ProtocolError("request before login")
            elif kind == PKT_SQL_BATCH:
                if not self.batch(payload):
                    return
            elif kind == PKT_RPC:
                if not self.rpc(payload):
                    return
            else:
                raise ProtocolError("unexpected packet type 0x%02x" % kind)

    # -- login

    def prelogin_reply(self):
        options = [
            (0x00, bytes([0x0C, 0x00, 0x07, 0xD0, 0x00, 0x00])),  # VERSION
            (0x01, bytes([0x02])),  # ENCRYPTION: not supported, so no TLS
            (0x02, bytes([0x00])),  # INSTOPT
            (0x03, b""),            # THREADID
            (0x04, bytes([0x00])),  # MARS off
        ]
        offset = len(options) * 5 + 1
        head, body = b"", b""
        for token, value in options:
            head += struct.pack(">BHH", token, offset + len(body), len(value))
            body += value
        return head + b"\xff" + body

    def login(self, payload):
        r = Reader(payload)
        _length, _version, packet_size = struct.unpack("<III", r.take(12))
        fields = {}
        for index, name in enumerate(["host", "user", "password", "app", "server", "extension",
                                      "library", "language", "database"]):
            off, chars = struct.unpack_from("<HH", payload, 36 + index * 4)
            fields[name] = payload[off:off + chars * 2]
        user = fields["user"].decode("utf-16-le")
        password = bytes(swap_nibbles(b ^ 0xA5) for b in fields["password"]).decode("utf-16-le")
        database = fields["database"].decode("utf-16-le")
        self.server.log({"event": "login", "user": user,
                         "password_sha256": hashlib.sha256(password.encode("utf-8")).hexdigest(),
                         "database": database})
        s = self.server
        if s.user is not None and (user != s.user or password != s.password):
            self.send_message(error_token(ERR_LOGIN_FAILED, 14, "Login failed for user '%s'." % user)
                              + done(TOK_DONE, DONE_ERROR, 0))
            return False
        if s.database is not None and database.lower() != s.database.lower():
            self.send_message(error_token(ERR_CANNOT_OPEN_DB, 11,
                                          'Cannot open database "%s" requested by the login. '
                                          "The login failed." % database)
                              + done(TOK_DONE, DONE_ERROR, 0))
            return False
        if 512 <= packet_size <= 32767:
            self.packet_size = packet_size
        self.db = Database(s.db_path)
        size_text = str(self.packet_size)
        reply = (envchange(1, b_varchar(database or "master"), b_varchar("master"))
                 + envchange(7, bytes([len(COLLATION)]) + COLLATION, b"\x00")
                 + envchange(4, b_varchar(size_text), b_varchar(size_text))
                 + loginack()
                 + done(TOK_DONE, DONE_FINAL, 0))
        self.send_message(reply)
        return True

    # -- statements

    def batch(self, payload):
        r = Reader(payload)
        skip_all_headers(r)
        sql = r.take(len(payload) - r.pos).decode("utf-16-le")
        self.server.log({"event": "statement", "kind": "batch", "text": sql, "params": []})
        return self.execute(sql, {}, rpc=None)

    def rpc(self, payload):
        r = Reader(payload)
        skip_all_headers(r)
        while not r.at_end():
            name_len = r.u16()
            if name_len == 0xFFFF:
                proc_id = r.u16()
                proc = PROC_NAMES.get(proc_id, "proc#%d" % proc_id)
            else:
                proc = r.take(name_len * 2).decode("utf-16-le")
            r.u16()  # option flags
            params = []
            while not r.at_end() and r.data[r.pos] not in (0x80, 0xFE, 0xFF):
                params.append(read_param(r))
            if not self.call(proc, params):
                return False
            if not r.at_end():
                r.u8()  # batch separator
        return True

    def call(self, proc, params):
        values = [p[1] for p in params]
        if proc == "sp_unprepare":
            handle = values[0] if values else None
            self.server.log({"event": "statement", "kind": "rpc", "proc": proc,
                             "handle": handle, "text": None, "params": []})
            self.handles.pop(handle, None)
            return self.finish_proc(b"", None)
        if proc in ("sp_prepexec", "sp_prepare"):
            definition, sql = values[1], values[2]
            args = values[3:] if proc == "sp_prepexec" else []
            handle = self.next_handle
            self.next_handle += 1
            self.handles[handle] = (sql, definition)
        elif proc == "sp_execute":
            handle = values[0]
            if handle not in self.handles:
                return self.proc_error(proc, None, ERR_SYNTAX,
                                       "Could not find prepared statement with handle %s." % handle)
            sql, definition = self.handles[handle]
            args = values[1:]
        elif proc == "sp_executesql":
            sql = values[0]
            definition = values[1] if len(values) > 1 else ""
            args = values[2:]
            handle = None
        else:
            return self.proc_error(proc, None, 2812, "Could not find stored procedure '%s'." % proc)
        names = param_names(definition)
        # sp_prepare only describes the result: every parameter stands as NULL.
        bound = {name: None for name in names} if proc == "sp_prepare" else {}
        for index, value in enumerate(args):
            given = params[len(values) - len(args) + index][0].lstrip("@")
            key = given or (names[index] if index < len(names) else "P%d" % (index + 1))
            bound[key] = value
        self.server.log({"event": "statement", "kind": "rpc", "proc": proc,
                         "handle": handle if proc != "sp_prepexec" else None,
                         "text": sql, "params": [json_value(v) for v in args]})
        out_handle = handle if proc in ("sp_prepexec", "sp_prepare") else None
        return self.execute(sql, bound, rpc=proc, out_handle=out_handle,
                            describe_only=(proc == "sp_prepare"))

    def execute(self, sql, params, rpc, out_handle=None, describe_only=False):
        try:
            cols, rows, count = self.db.run(sql, params, describe_only)
            body = b""
            if cols is not None:
                body += struct.pack("<BH", TOK_COLMETADATA, len(cols))
                body += b"".join(c.metadata() for c in cols)
                encoded = [b"".join(c.value(v) for c, v in zip(cols, row)) for row in rows]
                limit = self.server.drop_after_rows
                for index, row in enumerate(encoded):
                    body += bytes([TOK_ROW]) + row
                    if limit is not None and index + 1 >= limit:
                        # Cut the connection in the middle of the result.
                        self.send_message(body, final=False)
                        self.sock.shutdown(socket.SHUT_RDWR)
                        return False
        except SqlError as e:
            if rpc is None:
                self.send_message(error_token(e.number, 16, e.message)
                                  + done(TOK_DONE, DONE_ERROR, 0))
                return True
            return self.proc_error(rpc, out_handle, e.number, e.message)
        status = DONE_COUNT if (cols is not None and not describe_only) or count else 0
        if rpc is None:
            self.send_message(body + done(TOK_DONE, status, count))
            return True
        return self.finish_proc(body + done(TOK_DONEINPROC, status | DONE_MORE, count), out_handle)

    def finish_proc(self, body, out_handle, error=False):
        body += struct.pack("<Bi", TOK_RETURNSTATUS, 0)
        if out_handle is not None:
            body += return_value_int(out_handle)
        body += done(TOK_DONEPROC, DONE_ERROR if error else DONE_FINAL, 0)
        self.send_message(body)
        return True

    def proc_error(self, proc, out_handle, number, message):
        body = error_token(number, 16, message) + done(TOK_DONEINPROC, DONE_ERROR | DONE_MORE, 0)
        return self.finish_proc(body, out_handle, error=True)


def swap_nibbles(b):
    return ((b << 4) & 0xF0) | (b >> 4)


def skip_all_headers(r):
    total = struct.unpack_from("<I", r.data, r.pos)[0]
    # ALL_HEADERS is present from TDS 7.2 on; its length covers itself.
    if 4 <= total <= len(r.data) - r.pos:
        r.take(total)


def json_value(v):
    if isinstance(v, bytes):
        return {"hex": v.hex()}
    if isinstance(v, decimal.Decimal):
        return str(v)
    if isinstance(v, datetime.datetime):
        return v.isoformat(sep=" ")
    return v


def codec_for_collation(collation):
    if len(collation) == 5 and collation[3] & 0x04:  # UTF-8 collation flag
        return "utf-8"
    return SERVER_CODEC


def read_plp(r):
    total = r.u64()
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    data = b""
    while True:
        n = r.u32()
        if n == 0:
            return data
        data += r.take(n)


def read_param(r):
    """One RPC parameter: (name, value), decoded from its TYPE_INFO."""
    name = r.b_varchar()
    r.u8()  # status flags
    tag = r.u8()
    if tag in FIXED_TYPES:
        raw = r.take(FIXED_TYPES[tag])
        return name, decode_fixed(tag, raw)
    if tag in (T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN, T_GUID):
        r.u8()  # max length
        n = r.u8()
        if n == 0:
            return name, None
        raw = r.take(n)
        if tag == T_INTN:
            return name, int.from_bytes(raw, "little", signed=True)
        if tag == T_BITN:
            return name, 1 if raw[0] else 0
        if tag == T_FLTN:
            return name, struct.unpack("<f" if n == 4 else "<d", raw)[0]
        if tag == T_MONEYN:
            units = (struct.unpack("<i", raw)[0] if n == 4 else
                     (struct.unpack("<i", raw[:4])[0] << 32) | struct.unpack("<I", raw[4:])[0])
            return name, str(decimal.Decimal(units) / 10000)
        if tag == T_DATETIMN:
            return name, decode_datetime(raw)
        return name, raw.hex()
    if tag in (T_DECIMALN, T_NUMERICN):
        r.u8()
        r.u8()  # precision
        scale = r.u8()
        n = r.u8()
        if n == 0:
            return name, None
        raw = r.take(n)
        value = decimal.Decimal(int.from_bytes(raw[1:], "little")).scaleb(-scale)
        return name, str(value if raw[0] else -value)
    if tag in (T_DATEN,):
        n = r.u8()
        if n == 0:
            return name, None
        days = int.from_bytes(r.take(n), "little")
        return name, (datetime.date(1, 1, 1) + datetime.timedelta(days=days)).isoformat()
    if tag in (T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN):
        r.u8()  # scale
        n = r.u8()
        return name, (None if n == 0 else r.take(n).hex())
    if tag in (T_BIGVARCHAR, T_BIGCHAR, T_NVARCHAR, T_NCHAR):
        max_len = r.u16()
        collation = r.take(5)
        wide = tag in (T_NVARCHAR, T_NCHAR)
        if max_len == 0xFFFF:
            raw = read_plp(r)
        else:
            n = r.u16()
            raw = None if n == 0xFFFF else r.take(n)
        if raw is None:
            return name, None
        return name, raw.decode("utf-16-le" if wide else codec_for_collation(collation))
    if tag in (T_BIGVARBINARY, T_BIGBINARY):
        max_len = r.u16()
        if max_len == 0xFFFF:
            return name, read_plp(r)
        n = r.u16()
        return name, (None if n == 0xFFFF else r.take(n))
    if tag in (T_TEXT, T_NTEXT, T_IMAGE):
        r.u32()  # max length
        collation = r.take(5) if tag != T_IMAGE else b""
        n = r.u32()
        if n == 0xFFFFFFFF:
            return name, None
        raw = r.take(n)
        if tag == T_IMAGE:
            return name, raw
        return name, raw.decode("utf-16-le" if tag == T_NTEXT else codec_for_collation(collation))
    raise ProtocolError("parameter type 0x%02x not served" % tag)


def decode_fixed(tag, raw):
    if tag == 0x1F:
        return None
    if tag in (0x30, 0x34, 0x38, 0x7F):
        return int.from_bytes(raw, "little", signed=tag != 0x30)
    if tag == 0x32:
        return 1 if raw[0] else 0
    if tag == 0x3B:
        return struct.unpack("<f", raw)[0]
    if tag == 0x3E:
        return struct.unpack("<d", raw)[0]
    if tag == 0x3D:
        return decode_datetime(raw)
    return raw.hex()


def decode_datetime(raw):
    if len(raw) == 4:
        days, minutes = struct.unpack("<HH", raw)
        when = DAY_ZERO + datetime.timedelta(days=days, minutes=minutes)
    else:
        days, ticks = struct.unpack("<iI", raw)
        when = DAY_ZERO + datetime.timedelta(days=days, milliseconds=round(ticks * 1000 / 300))
    return when.isoformat(sep=" ")


def done(token, status, count):
    return struct.pack("<BHHQ", token, status, 0xC1 if token == TOK_DONE else 0xE0, count)


def envchange(kind, new, old):
    body = bytes([kind]) + new + old
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def loginack():
    body = (bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server")
            + bytes([12, 0, 7, 0xD0]))
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body


def error_token(number, severity, message):
    body = (struct.pack("<iBB", number, 1, severity) + us_varchar(message)
            + b_varchar("tds-endpoint") + b_varchar("") + struct.pack("<i", 1))
    return struct.pack("<BH", TOK_ERROR, len(body)) + body


def return_value_int(value):
    return (struct.pack("<BH", TOK_RETURNVALUE, 0) + b_varchar("") + bytes([0x01])
            + struct.pack("<IH", 0, 0x0009) + bytes([T_INTN, 4, 4]) + struct.pack("<i", value))


# --------------------------------------------------------------------------
# Server


class Server:
    def __init__(self, args):
        self.db_path = args.db
        self.user = args.user
        self.password = args.password
        self.database = args.database
        self.hang = args.hang
        self.drop_after_rows = args.drop_after_rows
        self.log_lock = threading.Lock()
        self.log_file = None
        if args.log:
            fd = os.open(args.log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
            self.log_file = os.fdopen(fd, "a", encoding="utf-8")

    def log(self, entry):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def handle(self, sock):
        session = Session(self, sock)
        try:
            session.serve()
        except (ProtocolError, OSError, UnicodeDecodeError, IndexError) as e:
            print("endpoint: connection dropped: %s" % e, file=sys.stderr, flush=True)
        finally:
            if session.db is not None:
                session.db.close()
            try:
                sock.close()
            except OSError:
                pass


def main(argv=None):
    parser = argparse.ArgumentParser(description="TDS test endpoint over a SQLite file")
    parser.add_argument("--db", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--database")
    parser.add_argument("--log")
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--drop-after-rows", type=int)
    args = parser.parse_args(argv)
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    if not os.path.isfile(args.db):
        parser.error("no such database file: %s" % args.db)

    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print(port, flush=True)

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    try:
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=server.handle, args=(sock,), daemon=True).start()
    except (SystemExit, KeyboardInterrupt):
        pass
    finally:
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
