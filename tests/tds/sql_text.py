"""Reading statement text, and the two rewrites that let SQLite run it: `@P1`..
parameters become SQLite parameters, and a `name=expression` select item becomes
`expression AS name`. Brackets and quotes are skipped over, so text inside them
is left alone."""

import re


def top_level(text, start=0):
    """Yields (position, character) for each character of `text` from `start`
    that stands outside brackets, quotes and parentheses (the parentheses
    themselves excluded)."""
    depth, quote = 0, None
    for i in range(start, len(text)):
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
        elif depth == 0:
            yield i, ch


def split_top_level(text, sep=","):
    """Splits at `sep` outside brackets and quotes; returns (start, end) spans."""
    spans, start = [], 0
    for i, ch in top_level(text):
        if ch == sep:
            spans.append((start, i))
            start = i + 1
    spans.append((start, len(text)))
    return spans


def find_top_level_word(text, word, start=0):
    """Position of `word` as a whole word outside brackets and quotes, or -1."""
    pattern = re.compile(r"\b%s\b" % word, re.I)
    for i, _ in top_level(text, start):
        if pattern.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            return i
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
