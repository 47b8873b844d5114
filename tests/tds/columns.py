"""Result columns: the type each column is served as, how its values are laid
out in ROW tokens, and how a column's type is chosen from an SQLite declared
type or, failing that, from the values themselves."""

import datetime
import decimal
import re
import struct

from .wire import (COLLATION, ERR_CONVERSION, SERVER_CODEC, T_BITN, T_BIGVARBINARY,
                   T_BIGVARCHAR, T_DATETIMN, T_DECIMALN, T_FLTN, T_INTN, T_MONEYN,
                   T_NUMERICN, T_NVARCHAR, SqlError, b_varchar)

DAY_ZERO = datetime.datetime(1900, 1, 1)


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
