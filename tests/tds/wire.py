"""The TDS wire format the endpoint speaks: packet framing, the codes of packet
types, tokens and data types, the errors a request can end in, the readers of
request payloads, and the builders of the reply tokens every part shares."""

import struct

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

# Server message numbers the endpoint answers with.
ERR_LOGIN_FAILED = 18456
ERR_CANNOT_OPEN_DB = 4060
ERR_INVALID_OBJECT = 208
ERR_SYNTAX = 102
ERR_CONVERSION = 245


class ProtocolError(Exception):
    pass


class SqlError(Exception):
    def __init__(self, number, message):
        super().__init__(message)
        self.number = number
        self.message = message


# --------------------------------------------------------------------------
# Values in requests and replies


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
# Packet framing


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("client closed the connection")
        data += chunk
    return data


def read_message(sock):
    """One whole message: (packet type, payload of all its packets)."""
    payload, kind = b"", None
    while True:
        header = recv_exact(sock, 8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise ProtocolError("bad packet length")
        payload += recv_exact(sock, length - 8)
        kind = ptype if kind is None else kind
        if status & STATUS_EOM:
            return kind, payload


def send_message(sock, packet_size, data, ptype=PKT_REPLY, final=True):
    """Sends `data` in packets of `packet_size`; the last one ends the message
    unless `final` is false."""
    room = packet_size - 8
    chunks = [data[i:i + room] for i in range(0, len(data), room)] or [b""]
    out = b""
    for index, chunk in enumerate(chunks):
        last = index == len(chunks) - 1
        status = STATUS_EOM if (last and final) else 0
        out += struct.pack(">BBHHBB", ptype, status, len(chunk) + 8, 0, (index + 1) & 0xFF, 0)
        out += chunk
    sock.sendall(out)


# --------------------------------------------------------------------------
# Reply tokens


def done(token, status, count):
    return struct.pack("<BHHQ", token, status, 0xC1 if token == TOK_DONE else 0xE0, count)


def envchange(kind, new, old):
    body = bytes([kind]) + new + old
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def error_token(number, severity, message):
    body = (struct.pack("<iBB", number, 1, severity) + us_varchar(message)
            + b_varchar("tds-endpoint") + b_varchar("") + struct.pack("<i", 1))
    return struct.pack("<BH", TOK_ERROR, len(body)) + body


def return_value_int(value):
    return (struct.pack("<BH", TOK_RETURNVALUE, 0) + b_varchar("") + bytes([0x01])
            + struct.pack("<IH", 0, 0x0009) + bytes([T_INTN, 4, 4]) + struct.pack("<i", value))
