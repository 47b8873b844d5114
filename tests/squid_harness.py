"""The real Squid for whole-program tests: its parse check, and a live
instance on 127.0.0.1 and a free high port with its own log, cache and pid
paths in a scratch folder, stopped by its own pid. Back ends are small HTTP
servers on other loopback addresses that answer with their own name."""

import http.client
import http.server
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

# What Squid prints when it drops or refuses part of a configuration, even
# when it exits 0, in lower case (lines match in any case: releases differ).
# The lines that echo the directives it reads are not verdicts.
REFUSALS = ["fatal:", "error:", "unrecognized", "no cache_peer", "acl not found", "empty acl",
            "is a subdomain of", "should remove", "because it is covered by",
            "because it is already covered by", "upgrade:"]
ECHO = re.compile(r"^[0-9/ :.]*\| Processing( Configuration File)?: ")

# Generous bounds for a slow machine; they only stop a test that would hang.
START_BOUND = 120
REQUEST_BOUND = 30


def squid_binary():
    """The Squid the tests run: HOSTCFG_SQUID when set (another release,
    built outside the project), else the one on PATH (Debian's)."""
    return os.environ.get("HOSTCFG_SQUID") or shutil.which("squid") or "/usr/sbin/squid"


def parse(conf_path, cwd=None):
    """Runs `squid -k parse -f conf_path` (in `cwd`, where relative paths in
    the file lead): (exit status, output, refusal lines)."""
    proc = subprocess.run([squid_binary(), "-k", "parse", "-f", conf_path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=START_BOUND, cwd=cwd)
    text = proc.stdout.decode("utf-8", "replace")
    bad = [line for line in text.splitlines()
           if not ECHO.match(line) and any(p in line.lower() for p in REFUSALS)]
    return proc.returncode, text, bad


STAMP = re.compile(r"^[0-9/ :.]*\| ")


def without_stamp(line):
    """A report line without Squid's time stamp ("2027/01/02 10:00:00| ")."""
    return STAMP.sub("", line, count=1)


_BUILD = {}


def squid_build():
    """(version, configure options) of squid_binary(), from `squid -v`:
    ((6, 14), {"--enable-icmp", ...})."""
    binary = squid_binary()
    if binary not in _BUILD:
        text = subprocess.run([binary, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=START_BOUND).stdout.decode(
                                  "utf-8", "replace")
        found = re.search(r"Version (\d+)\.(\d+)", text)
        if found is None:
            raise RuntimeError("no version in the output of %s -v: %s" % (binary, text))
        options = {o.split("=")[0] for o in re.findall(r"'(--[^']*)'", text)}
        _BUILD[binary] = ((int(found.group(1)), int(found.group(2))), options)
    return _BUILD[binary]


def squid_version():
    return squid_build()[0]


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.hits.append(self.headers.get("Host"))
        body = self.server.name.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class BackEnd:
    """An HTTP server on (address, port) answering every request with `name`."""

    def __init__(self, address, port, name):
        self.server = http.server.ThreadingHTTPServer((address, port), _Handler)
        self.server.name = name
        self.server.hits = []
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def hits(self):
        return self.server.hits

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def back_end_addresses(count):
    """`count` loopback addresses 127.R.S.2, .3, ... on which port 80 is free
    (the generated cache_peer lines name port 80), or None when port 80 cannot
    be bound (not root)."""
    for _ in range(20):
        base = "127.%d.%d." % (random.randint(1, 254), random.randint(0, 254))
        addresses = [base + str(2 + i) for i in range(count)]
        try:
            for a in addresses:
                with socket.socket() as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind((a, 80))
            return addresses
        except PermissionError:
            return None
        except OSError:
            continue
    return None


def start_back_ends(test, names):
    """Starts, for each of `names`, a back end answering with that name on
    port 80 of a loopback address of its own, stopped when `test` ends.
    Returns the addresses, in the order of `names`, and {name: BackEnd};
    skips `test` where port 80 cannot be bound (not root)."""
    addresses = back_end_addresses(len(names))
    if addresses is None:
        test.skipTest("port 80 on loopback addresses needs root")
    back_ends = {}
    for name, address in zip(names, addresses):
        back_ends[name] = BackEnd(address, 80, name)
        test.addCleanup(back_ends[name].stop)
    return addresses, back_ends


SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGED_LIST = '"/etc/squid/conf.d/domain.list"'
PACKAGED_PORT = "http_port 80 accel vhost"


def serving_template(domain_list_path):
    """The packaged example template (packaging/examples), which serves only
    the bound names, with `domain_list_path` where it loads domain.list."""
    with open(os.path.join(SOURCE_DIR, "packaging", "examples", "squid.conf.template")) as f:
        text = f.read()
    if PACKAGED_LIST not in text:
        raise AssertionError("the packaged template no longer loads " + PACKAGED_LIST)
    return text.replace(PACKAGED_LIST, '"%s"' % domain_list_path)


def live_serving_template(folder, port, domain_list_path):
    """The packaged template as a live Squid on 127.0.0.1:`port` runs it:
    its accel port on loopback, and Squid's own files in `folder`."""
    text = serving_template(domain_list_path)
    if PACKAGED_PORT not in text:
        raise AssertionError("the packaged template no longer has " + PACKAGED_PORT)
    text = text.replace(PACKAGED_PORT, "http_port 127.0.0.1:%d accel vhost" % port)
    return text + "\n".join(live_settings(folder)) + "\n"


def live_settings(folder, nameserver="127.0.0.1"):
    """The lines that keep a live Squid's own files in `folder` and every
    request on this machine; its resolver is `nameserver` (on loopback),
    which by default does not answer."""
    lines = [
        "cache deny all",
        "cache_mem 8 MB",
        "access_log stdio:%s/access.log" % folder,
        "cache_log %s/cache.log" % folder,
        "cache_store_log none",
        "pid_filename %s/squid.pid" % folder,
        "coredump_dir %s" % folder,
        "shutdown_lifetime 0 seconds",
        "connect_timeout 5 seconds",
        # Nothing leaves the machine: no resolver but loopback, no pinger.
        "dns_nameservers " + nameserver,
        # A Host that is an address makes dstdomain without -n try its
        # name: the lookup that no resolver answers fails soon.
        "dns_timeout 2 seconds",
        "forward_max_tries 2",
    ]
    # A build without ICMP has no pinger and no network database, and
    # refuses the lines that would turn them off.
    if "--enable-icmp" in squid_build()[1]:
        lines += ["netdb_filename none", "pinger_enable off"]
    if os.geteuid() == 0:
        lines.append("cache_effective_user %s" % squid_user())
    return lines


def live_template(folder, port, served=None, nameserver="127.0.0.1"):
    """A reverse-proxy template for a live Squid whose files all lie in
    `folder`; every request must go to a peer (never direct). With `served`,
    the path of domain.list, only the names it holds are let in, as the
    packaged serving template does. `nameserver`: as live_settings."""
    access = ["http_access allow all"]
    if served is not None:
        access = ['acl served dstdomain -n "%s"' % served, "http_access allow served",
                  "http_access deny all"]
    lines = [
        "http_port 127.0.0.1:%d accel vhost" % port,
        "${recordliststr}",
        "never_direct allow all",
    ] + access + live_settings(folder, nameserver)
    return "\r\n".join(lines) + "\r\n"


class DnsResponder:
    """A resolver on UDP port 53 of a loopback `address` (Squid asks port 53
    only) that answers an A query for each name of `answers` with its IPv4
    address, an AAAA query for it with no address, and any other query
    with "no such name". `queries` lists the names asked, in order."""

    def __init__(self, address, answers):
        self.address = address
        self.answers = {name.lower(): socket.inet_aton(a) for name, a in answers.items()}
        self.queries = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.2)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                packet, client = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            reply = self._reply(packet)
            if reply is not None:
                self.sock.sendto(reply, client)

    def _reply(self, packet):
        if len(packet) < 12 or packet[4:6] != b"\0\1":
            return None
        labels, at = [], 12
        while at < len(packet) and packet[at] != 0:
            size = packet[at]
            labels.append(packet[at + 1:at + 1 + size].decode("ascii", "replace"))
            at += 1 + size
        question_end = at + 5  # the root label, type and class
        if question_end > len(packet):
            return None
        qtype = int.from_bytes(packet[at + 1:at + 3], "big")
        name = ".".join(labels).lower()
        self.queries.append(name)
        address = self.answers.get(name)
        header = packet[:2] + (b"\x81\x80" if address is not None else b"\x81\x83")
        answer = b""
        if address is not None and qtype == 1:
            answer = b"\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4" + address
        return (header + b"\0\1" + (b"\0\1" if answer else b"\0\0") + b"\0\0\0\0" +
                packet[12:question_end] + answer)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


def squid_user():
    for name in ("proxy", "nobody"):
        try:
            pwd.getpwnam(name)
            return name
        except KeyError:
            pass
    return "nobody"


class SquidFolder:
    """A scratch folder for Squid's own files. Running as root, Squid drops
    to its effective user, so the folder is made usable by that user."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="hostcfg-squid-")
        os.chmod(self.path, 0o755)
        if os.geteuid() == 0:
            user = pwd.getpwnam(squid_user())
            os.chown(self.path, user.pw_uid, user.pw_gid)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Squid:
    """Squid in the foreground (-N) on `conf_path`, stopped by its pid."""

    def __init__(self, conf_path, folder, port):
        self.port = port
        self.folder = folder
        self.proc = subprocess.Popen([squid_binary(), "-N", "-f", conf_path],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("squid ended with %s: %s" % (self.proc.returncode,
                                                                 self.log_tail()))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        self.stop()
        raise RuntimeError("squid did not listen: " + self.log_tail())

    def log_tail(self):
        try:
            with open(os.path.join(self.folder, "cache.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return "(no cache.log)"

    def get(self, host):
        """(status, body) of GET / with `host` in Host."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_BOUND)
        try:
            conn.request("GET", "/", headers={"Host": host, "Cache-Control": "no-cache"})
            resp = conn.getresponse()
            return resp.status, resp.read().decode("utf-8", "replace")
        finally:
            conn.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=START_BOUND)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
