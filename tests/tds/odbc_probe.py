"""A tiny ODBC client over unixODBC with ctypes, to drive the real FreeTDS driver.

Only what the endpoint tests need: connect, prepared and direct statements with
narrow text parameters, column descriptions, fetching as wide or narrow text,
and the diagnostics of a failure.
"""

import ctypes

SQL_HANDLE_ENV = 1
SQL_HANDLE_DBC = 2
SQL_HANDLE_STMT = 3
SQL_ATTR_ODBC_VERSION = 200
SQL_OV_ODBC3 = 3
SQL_ATTR_LOGIN_TIMEOUT = 103
SQL_ATTR_QUERY_TIMEOUT = 0
SQL_NTS = -3
SQL_NULL_DATA = -1
SQL_NO_TOTAL = -4
SQL_DRIVER_NOPROMPT = 0
SQL_SUCCESS = 0
SQL_SUCCESS_WITH_INFO = 1
SQL_NO_DATA = 100
SQL_PARAM_INPUT = 1
SQL_C_CHAR = 1
SQL_C_WCHAR = -8
SQL_C_BINARY = -2
SQL_VARCHAR = 12
SQL_CLOSE = 0

# SQL type codes, for reading SQLDescribeCol results.
SQL_TYPE_NAMES = {
    -7: "BIT", -6: "TINYINT", 5: "SMALLINT", 4: "INTEGER", -5: "BIGINT", 6: "FLOAT",
    7: "REAL", 8: "DOUBLE", 2: "NUMERIC", 3: "DECIMAL", 93: "TYPE_TIMESTAMP", 11: "TIMESTAMP",
    12: "VARCHAR", -9: "WVARCHAR", -3: "VARBINARY", 1: "CHAR", -8: "WCHAR",
}

SQLHANDLE = ctypes.c_void_p
SQLLEN = ctypes.c_int64
SQLULEN = ctypes.c_uint64
SQLSMALLINT = ctypes.c_int16
SQLINTEGER = ctypes.c_int32

_lib = None


def lib():
    global _lib
    if _lib is None:
        _lib = ctypes.CDLL("libodbc.so.2")
        for name, args in [
            ("SQLAllocHandle", [SQLSMALLINT, SQLHANDLE, ctypes.POINTER(SQLHANDLE)]),
            ("SQLFreeHandle", [SQLSMALLINT, SQLHANDLE]),
            ("SQLSetEnvAttr", [SQLHANDLE, SQLINTEGER, ctypes.c_void_p, SQLINTEGER]),
            ("SQLSetConnectAttrW", [SQLHANDLE, SQLINTEGER, ctypes.c_void_p, SQLINTEGER]),
            ("SQLSetStmtAttrW", [SQLHANDLE, SQLINTEGER, ctypes.c_void_p, SQLINTEGER]),
            ("SQLDriverConnectW", [SQLHANDLE, ctypes.c_void_p, ctypes.c_char_p, SQLSMALLINT,
                                   ctypes.c_char_p, SQLSMALLINT, ctypes.POINTER(SQLSMALLINT),
                                   ctypes.c_uint16]),
            ("SQLDisconnect", [SQLHANDLE]),
            ("SQLExecDirectW", [SQLHANDLE, ctypes.c_char_p, SQLINTEGER]),
            ("SQLPrepareW", [SQLHANDLE, ctypes.c_char_p, SQLINTEGER]),
            ("SQLExecute", [SQLHANDLE]),
            ("SQLBindParameter", [SQLHANDLE, ctypes.c_uint16, SQLSMALLINT, SQLSMALLINT,
                                  SQLSMALLINT, SQLULEN, SQLSMALLINT, ctypes.c_void_p, SQLLEN,
                                  ctypes.POINTER(SQLLEN)]),
            ("SQLNumResultCols", [SQLHANDLE, ctypes.POINTER(SQLSMALLINT)]),
            ("SQLDescribeColW", [SQLHANDLE, ctypes.c_uint16, ctypes.c_char_p, SQLSMALLINT,
                                 ctypes.POINTER(SQLSMALLINT), ctypes.POINTER(SQLSMALLINT),
                                 ctypes.POINTER(SQLULEN), ctypes.POINTER(SQLSMALLINT),
                                 ctypes.POINTER(SQLSMALLINT)]),
            ("SQLFetch", [SQLHANDLE]),
            ("SQLGetData", [SQLHANDLE, ctypes.c_uint16, SQLSMALLINT, ctypes.c_void_p, SQLLEN,
                            ctypes.POINTER(SQLLEN)]),
            ("SQLFreeStmt", [SQLHANDLE, ctypes.c_uint16]),
            ("SQLCloseCursor", [SQLHANDLE]),
            ("SQLGetDiagRecW", [SQLSMALLINT, SQLHANDLE, SQLSMALLINT, ctypes.c_char_p,
                                ctypes.POINTER(SQLINTEGER), ctypes.c_char_p, SQLSMALLINT,
                                ctypes.POINTER(SQLSMALLINT)]),
        ]:
            fn = getattr(_lib, name)
            fn.argtypes = args
            fn.restype = SQLSMALLINT
    return _lib


def wide(text):
    return (text + "\0").encode("utf-16-le")


class OdbcError(Exception):
    def __init__(self, call, rc, records):
        self.call = call
        self.rc = rc
        self.records = records  # [(sqlstate, native, message)]
        super().__init__("%s failed (%d): %s" % (call, rc, records))

    @property
    def sqlstate(self):
        return self.records[0][0] if self.records else None

    @property
    def native(self):
        return self.records[0][1] if self.records else None


def diagnostics(handle_type, handle):
    records = []
    for rec in range(1, 10):
        state = ctypes.create_string_buffer(6 * 2)
        native = SQLINTEGER()
        msg = ctypes.create_string_buffer(1024 * 2)
        length = SQLSMALLINT()
        rc = lib().SQLGetDiagRecW(handle_type, handle, rec, state, ctypes.byref(native), msg,
                                  1024, ctypes.byref(length))
        if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            break
        records.append((state.raw[:10].decode("utf-16-le"), native.value,
                        msg.raw[:length.value * 2].decode("utf-16-le", errors="replace")))
    return records


def check(rc, call, handle_type, handle):
    if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
        raise OdbcError(call, rc, diagnostics(handle_type, handle))
    return rc


class Connection:
    def __init__(self, connection_string, login_timeout=None):
        self.env = SQLHANDLE()
        self.dbc = SQLHANDLE()
        self.connected = False
        l = lib()
        check(l.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)), "SQLAllocHandle",
              SQL_HANDLE_ENV, self.env)
        l.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        check(l.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)), "SQLAllocHandle",
              SQL_HANDLE_ENV, self.env)
        if login_timeout is not None:
            l.SQLSetConnectAttrW(self.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                 ctypes.c_void_p(login_timeout), 0)
        try:
            out = ctypes.create_string_buffer(2048)
            out_len = SQLSMALLINT()
            check(l.SQLDriverConnectW(self.dbc, None, wide(connection_string), SQL_NTS, out, 1000,
                                      ctypes.byref(out_len), SQL_DRIVER_NOPROMPT),
                  "SQLDriverConnectW", SQL_HANDLE_DBC, self.dbc)
            self.connected = True
        except Exception:
            self.close()
            raise

    def statement(self, query_timeout=None):
        return Statement(self, query_timeout)

    def close(self):
        l = lib()
        if self.connected:
            l.SQLDisconnect(self.dbc)
            self.connected = False
        if self.dbc:
            l.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
            self.dbc = SQLHANDLE()
        if self.env:
            l.SQLFreeHandle(SQL_HANDLE_ENV, self.env)
            self.env = SQLHANDLE()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Statement:
    def __init__(self, conn, query_timeout=None):
        self.stmt = SQLHANDLE()
        self._keep = []
        check(lib().SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc, ctypes.byref(self.stmt)),
              "SQLAllocHandle", SQL_HANDLE_DBC, conn.dbc)
        if query_timeout is not None:
            lib().SQLSetStmtAttrW(self.stmt, SQL_ATTR_QUERY_TIMEOUT,
                                  ctypes.c_void_p(query_timeout), 0)

    def _check(self, rc, call):
        return check(rc, call, SQL_HANDLE_STMT, self.stmt)

    def exec_direct(self, sql):
        rc = lib().SQLExecDirectW(self.stmt, wide(sql), SQL_NTS)
        if rc != SQL_NO_DATA:
            self._check(rc, "SQLExecDirectW")

    def prepare(self, sql):
        self._check(lib().SQLPrepareW(self.stmt, wide(sql), SQL_NTS), "SQLPrepareW")

    def bind_text(self, number, value):
        """Binds a narrow text (bytes, or None for NULL) as SQL_C_CHAR to SQL_VARCHAR."""
        data = b"" if value is None else value
        buf = ctypes.create_string_buffer(data, len(data) + 1)
        ind = SQLLEN(SQL_NULL_DATA if value is None else len(data))
        self._keep += [buf, ind]
        self._check(lib().SQLBindParameter(self.stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                           SQL_VARCHAR, max(len(data), 1), 0, buf, len(data) + 1,
                                           ctypes.byref(ind)), "SQLBindParameter")

    def execute(self):
        rc = lib().SQLExecute(self.stmt)
        if rc != SQL_NO_DATA:
            self._check(rc, "SQLExecute")

    def describe(self):
        """[(name, sql type name, column size, decimal digits, nullable)] of the result."""
        count = SQLSMALLINT()
        self._check(lib().SQLNumResultCols(self.stmt, ctypes.byref(count)), "SQLNumResultCols")
        cols = []
        for i in range(1, count.value + 1):
            name = ctypes.create_string_buffer(512)
            name_len = SQLSMALLINT()
            data_type = SQLSMALLINT()
            size = SQLULEN()
            digits = SQLSMALLINT()
            nullable = SQLSMALLINT()
            self._check(lib().SQLDescribeColW(self.stmt, i, name, 256, ctypes.byref(name_len),
                                              ctypes.byref(data_type), ctypes.byref(size),
                                              ctypes.byref(digits), ctypes.byref(nullable)),
                        "SQLDescribeColW")
            cols.append((name.raw[:name_len.value * 2].decode("utf-16-le"),
                         SQL_TYPE_NAMES.get(data_type.value, str(data_type.value)),
                         size.value, digits.value, nullable.value))
        return cols

    def fetch(self):
        rc = lib().SQLFetch(self.stmt)
        if rc == SQL_NO_DATA:
            return False
        self._check(rc, "SQLFetch")
        return True

    def get(self, column, c_type=SQL_C_WCHAR):
        """The value of a column of the current row: str (wide or narrow), bytes, or None."""
        chunks = []
        unit = 2 if c_type == SQL_C_WCHAR else 1
        terminator = 0 if c_type == SQL_C_BINARY else unit
        while True:
            buf = ctypes.create_string_buffer(4096)
            ind = SQLLEN()
            rc = lib().SQLGetData(self.stmt, column, c_type, buf, len(buf), ctypes.byref(ind))
            if rc == SQL_NO_DATA:
                break
            self._check(rc, "SQLGetData")
            if ind.value == SQL_NULL_DATA:
                return None
            room = len(buf) - terminator
            got = room if ind.value == SQL_NO_TOTAL or ind.value > room else ind.value
            chunks.append(buf.raw[:got])
            if rc == SQL_SUCCESS:
                break
        data = b"".join(chunks)
        if c_type == SQL_C_WCHAR:
            return data.decode("utf-16-le")
        return data

    def rows(self, c_type=SQL_C_WCHAR):
        count = SQLSMALLINT()
        self._check(lib().SQLNumResultCols(self.stmt, ctypes.byref(count)), "SQLNumResultCols")
        out = []
        while self.fetch():
            out.append(tuple(self.get(i, c_type) for i in range(1, count.value + 1)))
        return out

    def close_cursor(self):
        lib().SQLFreeStmt(self.stmt, SQL_CLOSE)

    def free(self):
        if self.stmt:
            lib().SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
            self.stmt = SQLHANDLE()
