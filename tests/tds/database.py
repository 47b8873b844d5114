"""Running statements on the SQLite file, and typing the columns of their results."""

import re
import sqlite3

from .columns import ColType, column_type_from_declared, column_type_from_values
from .sql_text import rewrite_assigned_items, rewrite_parameters, select_items
from .wire import ERR_INVALID_OBJECT, ERR_SYNTAX, SqlError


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
