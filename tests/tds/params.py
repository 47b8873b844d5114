"""Decoding the parameters of an RPC request into the Python values bound on SQLite."""

import datetime
import decimal
import struct

from .columns import DAY_ZERO
from .wire import (FIXED_TYPES, SERVER_CODEC, T_BIGBINARY, T_BIGCHAR, T_BIGVARBINARY,
                   T_BIGVARCHAR, T_BITN, T_DATEN, T_DATETIME2N, T_DATETIMEOFFSETN, T_DATETIMN,
                   T_DECIMALN, T_FLTN, T_GUID, T_IMAGE, T_INTN, T_MONEYN, T_NCHAR, T_NTEXT,
                   T_NUMERICN, T_NVARCHAR, T_TEXT, T_TIMEN, ProtocolError)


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
