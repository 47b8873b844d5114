#!/usr/bin/env python3
"""A small TDS 7.4 server over loopback that serves the tables of a SQLite file.

It stands in for the SQL Server of production in tests: the real FreeTDS ODBC
driver logs in to it, sends its batches and RPCs, and reads typed columns back.
Statements run on SQLite after two rewrites only (`@P1`.. parameters and the
`name=expression` select item); anything else runs as written, so a statement
SQLite cannot read fails here the way a wrong statement fails on the server.

    endpoint.py --db FILE [--port N] [--port-file F] [--user U --password P]
                [--database NAME] [--log F] [--hang] [--drop-after-rows N]

Port 0 (the default) picks a free port; the port is written to --port-file and
as the first line on standard output. SIGTERM stops the endpoint.
"""

import argparse
import os
import sys

if __package__ in (None, ""):
    # Started as a script: the modules beside this file form the package `tds`.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from tds import server
else:
    from . import server


def main(argv=None):
    parser = argparse.ArgumentParser(description="TDS test endpoint over a SQLite file")
    parser.add_argument("--db", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--database")
    parser.add_argument("--log")
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--drop-after-rows", type=int)
    args = parser.parse_args(argv)
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    if not os.path.isfile(args.db):
        parser.error("no such database file: %s" % args.db)

    return server.serve(args)


if __name__ == "__main__":
    sys.exit(main())
