"""The login: the PRELOGIN answer, decoding a LOGIN7 request, checking it
against the endpoint's credentials and database, and the reply that accepts or
refuses it."""

import collections
import hashlib
import struct

from .wire import (COLLATION, DONE_ERROR, DONE_FINAL, ERR_CANNOT_OPEN_DB, ERR_LOGIN_FAILED,
                   TOK_DONE, TOK_LOGINACK, Reader, b_varchar, done, envchange, error_token)

Login = collections.namedtuple("Login", "packet_size user password database")


def prelogin_reply():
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


def read_login7(payload):
    """The requested packet size, user, clear password and database of a LOGIN7."""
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
    return Login(packet_size, user, password, database)


def swap_nibbles(b):
    return ((b << 4) & 0xF0) | (b >> 4)


def log_entry(login):
    """The log line of a login; the password only as its SHA-256."""
    return {"event": "login", "user": login.user,
            "password_sha256": hashlib.sha256(login.password.encode("utf-8")).hexdigest(),
            "database": login.database}


def refusal(login, user, password, database):
    """The reply refusing `login`, or None when it may go on. `user` and `password`
    (None: any login) and `database` (None: any) are what the endpoint accepts."""
    if user is not None and (login.user != user or login.password != password):
        return (error_token(ERR_LOGIN_FAILED, 14, "Login failed for user '%s'." % login.user)
                + done(TOK_DONE, DONE_ERROR, 0))
    if database is not None and login.database.lower() != database.lower():
        return (error_token(ERR_CANNOT_OPEN_DB, 11,
                            'Cannot open database "%s" requested by the login. '
                            "The login failed." % login.database)
                + done(TOK_DONE, DONE_ERROR, 0))
    return None


def acceptance(login, packet_size):
    """The reply accepting `login`, with the packet size the session goes on with."""
    size_text = str(packet_size)
    return (envchange(1, b_varchar(login.database or "master"), b_varchar("master"))
            + envchange(7, bytes([len(COLLATION)]) + COLLATION, b"\x00")
            + envchange(4, b_varchar(size_text), b_varchar(size_text))
            + loginack()
            + done(TOK_DONE, DONE_FINAL, 0))


def loginack():
    body = (bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server")
            + bytes([12, 0, 7, 0xD0]))
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body
