"""The statements of one connection: decoding SQL batches and RPCs (the
prepare / execute procedures FreeTDS calls by id), running them on SQLite, and
building the reply of rows, return status and handle. The statement and its
parameters are logged before they run."""

import datetime
import decimal
import socket
import struct

from .params import read_param
from .sql_text import param_names
from .wire import (DONE_COUNT, DONE_ERROR, DONE_FINAL, DONE_MORE, ERR_SYNTAX, TOK_COLMETADATA,
                   TOK_DONE, TOK_DONEINPROC, TOK_DONEPROC, TOK_RETURNSTATUS, TOK_ROW, Reader,
                   SqlError, done, error_token, return_value_int)

# Stored procedures by the ids FreeTDS sends them with.
PROC_NAMES = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
              13: "sp_prepexec", 15: "sp_unprepare"}


class Statements:
    """Runs the requests of `session` after its login, on the open Database `db`.
    Each method that answers a request gives False when the connection is to end."""

    def __init__(self, session, db):
        self.session = session
        self.server = session.server
        self.db = db
        self.handles = {}
        self.next_handle = 1

    def close(self):
        self.db.close()

    def send_message(self, data, final=True):
        self.session.send_message(data, final=final)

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
                        self.session.sock.shutdown(socket.SHUT_RDWR)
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
