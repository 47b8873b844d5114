"""The README, the manual page and the packaged deploy.cfg tell the same
story: the same deploy.cfg keys and the same lines the tool prints, each
listed once, and those lines are the ones the tool's message table holds.
The manual page also renders without a warning."""

import codecs
import collections
import os
import re
import subprocess
import unittest

from harness import BINARY, SOURCE_DIR

README = os.path.join(SOURCE_DIR, "README.md")
MAN_SOURCE = os.path.join(SOURCE_DIR, "packaging", "hostcfg.8.in")
PACKAGED_DEPLOY = os.path.join(SOURCE_DIR, "packaging", "deploy.cfg")
MESSAGE_TABLE = os.path.join(SOURCE_DIR, "app", "messages.cc")
BUILT_MAN = os.path.join(os.path.dirname(BINARY), "packaging", "hostcfg.8")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def readme_table(heading):
    """First-column code spans of the table that follows `heading`, in
    order, repeats kept."""
    text = read(README)
    start = text.index(heading)
    rows = re.search(r"(?ms)^\|.*?(?=^[^|]|\Z)", text[start:]).group(0).splitlines()
    items = []
    for row in rows[2:]:  # header and rule
        items += re.findall(r"`([^`]+)`", row.split("|")[1])
    return items


def unroff(text):
    text = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace("\\-", "-").replace("\\(dq", '"').replace("\\e", "\\").replace("\\&", "")


def roff_args(line):
    return [a.strip('"') for a in re.findall(r'"[^"]*"|\S+', line)]


def man_tags(section):
    """The bold tags of the .TP paragraphs of manual section `section`."""
    lines = read(MAN_SOURCE).splitlines()
    start = lines.index(".SH " + section)
    tags = []
    for i in range(start + 1, len(lines)):
        if lines[i].startswith(".SH"):
            break
        if lines[i] != ".TP":
            continue
        tag = lines[i + 1]
        if tag.startswith(".B "):
            tags.append(unroff(" ".join(roff_args(tag[3:]))))
        elif tag.startswith(".BR "):
            tags += [unroff(a) for a in roff_args(tag[4:])[0::2]]
    return tags


def printed_messages():
    """The words of every row of the tool's message table (GBK escapes
    decoded). Rows whose detail is the whole line (the query, a notice, the
    reason after a failed start, --encode's answer) have none."""
    text = read(MESSAGE_TABLE)
    table = text[text.index("kTable[] = {"):]
    table = table[:table.index("\n};")]
    words = []
    for row in re.finditer(r"\{Message::(k\w+), Stream::k\w+, Form::k\w+,((?:\s*\"(?:[^\"\\]|\\.)*\")+)",
                           table):
        literal = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', row.group(2)))
        word = codecs.escape_decode(literal.encode("ascii"))[0].decode("gbk")
        if word:
            words.append((row.group(1), word))
    return words


def message_name(line):
    """A listed or printed line without its detail: the words before ": "."""
    return line.split(": ")[0]


def repeats(items):
    return sorted(item for item, n in collections.Counter(items).items() if n > 1)


def packaged_keys():
    return re.findall(r"(?m)^([A-Za-z]+)=", read(PACKAGED_DEPLOY))


class DocumentsAgreeTest(unittest.TestCase):
    def assert_same(self, a, b, a_name, b_name):
        a, b = set(a), set(b)
        self.assertEqual(set(), a - b, "in %s only" % a_name)
        self.assertEqual(set(), b - a, "in %s only" % b_name)

    def test_deploy_cfg_keys(self):
        readme = readme_table("| Key | Meaning | Default |")
        self.assertIn("SymbolOrder", readme)
        self.assertEqual([], repeats(readme), "a key twice in the README")
        man = man_tags("DEPLOY.CFG")
        self.assertEqual([], repeats(man), "a key twice in the manual page")
        self.assert_same(readme, man, "README", "the manual page")
        packaged = packaged_keys()
        self.assertEqual([], repeats(packaged), "a key twice in deploy.cfg")
        self.assert_same(readme, packaged, "README", "packaging/deploy.cfg")

    def test_printed_lines(self):
        readme = readme_table("| Line | Stream | Meaning |")
        self.assertIn("Not Enough Para!", readme)
        self.assertEqual([], repeats(readme), "a line twice in the README")
        man = man_tags("DIAGNOSTICS")
        self.assertEqual([], repeats(man), "a line twice in the manual page")
        self.assert_same(readme, man, "README", "the manual page")

    def test_listed_lines_are_the_printed_ones(self):
        printed = printed_messages()
        self.assertIn(("kShortCommandLine", "Not Enough Para!"), printed)
        self.assertIn(("kFilterTemplateUnreadable", "模板文件读取失败1!"), printed)
        words = [message_name(w) for _, w in printed]
        self.assertEqual([], repeats(words), "two messages of the table print the same words")
        listed = [message_name(item) for item in readme_table("| Line | Stream | Meaning |")]
        self.assert_same(listed, words, "the documents (never printed)",
                         "the message table (not documented)")

    def test_packaged_keys_are_read_from_their_own_lines(self):
        # The settings reader takes the first "Key =" of the section that
        # follows a blank or a line break, also one inside a comment line; so
        # each key's first such occurrence must open its own line.
        text = read(PACKAGED_DEPLOY)
        body = text[text.index("[Deployment]"):]
        for key in packaged_keys():
            with self.subTest(key=key):
                first = re.search(r"(?i)(?<=[ \t\r\n])" + key + r"(?=[ \t]*=)", body)
                self.assertEqual("\n", body[first.start() - 1], key)

    def test_manual_page_renders_without_warnings(self):
        r = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", BUILT_MAN],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((0, b""), (r.returncode, r.stderr))
