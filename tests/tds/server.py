"""The server: the loopback listener with a thread for each connection, the
messages of one connection in order, the JSON-lines log, and the faults it can
be told to show (--hang, --drop-after-rows). SIGTERM stops it."""

import json
import os
import signal
import socket
import struct
import sys
import threading

from . import login
from .database import Database
from .statements import Statements
from .wire import (DONE_ATTN, PKT_ATTENTION, PKT_LOGIN7, PKT_PRELOGIN, PKT_REPLY, PKT_RPC,
                   PKT_SQL_BATCH, TOK_DONE, ProtocolError, done, read_message, send_message)


class Server:
    def __init__(self, args):
        self.db_path = args.db
        self.user = args.user
        self.password = args.password
        self.database = args.database
        self.hang = args.hang
        self.drop_after_rows = args.drop_after_rows
        self.log_lock = threading.Lock()
        self.log_file = None
        if args.log:
            fd = os.open(args.log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
            self.log_file = os.fdopen(fd, "a", encoding="utf-8")

    def log(self, entry):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def handle(self, sock):
        session = Session(self, sock)
        try:
            session.serve()
        except (ProtocolError, OSError, UnicodeDecodeError, IndexError, struct.error) as e:
            print("endpoint: connection dropped: %s" % e, file=sys.stderr, flush=True)
        finally:
            if session.statements is not None:
                session.statements.close()
            try:
                sock.close()
            except OSError:
                pass


class Session:
    """One client connection, from PRELOGIN on."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.packet_size = 4096
        self.statements = None  # after the login

    def send_message(self, data, ptype=PKT_REPLY, final=True):
        send_message(self.sock, self.packet_size, data, ptype, final)

    def serve(self):
        if self.server.hang:
            while self.sock.recv(4096):
                pass
            return
        while True:
            try:
                kind, payload = read_message(self.sock)
            except ConnectionError:
                return
            if kind == PKT_PRELOGIN:
                self.send_message(login.prelogin_reply())
            elif kind == PKT_LOGIN7:
                if not self.login(payload):
                    return
            elif kind == PKT_ATTENTION:
                self.send_message(done(TOK_DONE, DONE_ATTN, 0))
            elif self.statements is None:
                raise ProtocolError("request before login")
            elif kind == PKT_SQL_BATCH:
                if not self.statements.batch(payload):
                    return
            elif kind == PKT_RPC:
                if not self.statements.rpc(payload):
                    return
            else:
                raise ProtocolError("unexpected packet type 0x%02x" % kind)

    def login(self, payload):
        request = login.read_login7(payload)
        s = self.server
        s.log(login.log_entry(request))
        refused = login.refusal(request, s.user, s.password, s.database)
        if refused is not None:
            self.send_message(refused)
            return False
        if 512 <= request.packet_size <= 32767:
            self.packet_size = request.packet_size
        self.statements = Statements(self, Database(s.db_path))
        self.send_message(login.acceptance(request, self.packet_size))
        return True


def serve(args):
    """Listens on 127.0.0.1:`args.port` (0: a free port), tells the port on standard
    output and in `args.port_file`, and serves until SIGTERM."""
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]

    def stop(_signum, _frame):
        raise SystemExit(0)

    # In place before the port is told: a caller may stop the endpoint as
    # soon as it has read the port.
    signal.signal(signal.SIGTERM, stop)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print(port, flush=True)
    try:
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=server.handle, args=(sock,), daemon=True).start()
    except (SystemExit, KeyboardInterrupt):
        pass
    finally:
        listener.close()
    return 0
