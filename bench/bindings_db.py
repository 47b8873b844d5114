"""Makes a vps_BindList of ROWS bindings of host 192.0.2.10 in a SQLite file,
PER of them a back end (default 4; a fraction spreads them: 1.31 makes 100,000
rows on 76,336 back ends), as bench/proxy_floor.sh makes them: a
quarter of the names outside ASCII (Chinese), one row in eight a wildcard, one
in ten a name another back end already has, one in twenty a name below another
back end's wildcard.

    python3 bench/bindings_db.py FILE ROWS [PER] [--no-index]
"""
import sqlite3
import sys


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    path, rows = args[0], int(args[1])
    per = float(args[2]) if len(args) > 2 else 4
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE vps_BindList (vpsBindID INTEGER PRIMARY KEY, vpsbindhostip VARCHAR(50),"
                " vpsBindStatus INT, vpsBindPrivateIP VARCHAR(50), vpsBindDomain NVARCHAR(255))")
    if "--no-index" not in sys.argv:
        con.execute("CREATE INDEX by_host ON vps_BindList (vpsbindhostip, vpsBindPrivateIP)")

    def backend(i):
        b = int(i / per)
        return "10.%d.%d.%d" % (b // 65536 % 256, b // 256 % 256, b % 256)

    def name(i):
        if i % 4 == 3:
            return "\u4e2d\u6587%07d.\u6d4b\u8bd5" % i
        return "site%07d.example" % i

    def domain(i):
        if i % 10 == 9 and i >= 40:
            return name(i - 37)
        if i % 20 == 5 and i >= 40:
            return "www." + name((i - 8) // 8 * 8)  # a wildcard row of another back end
        return ("*." if i % 8 == 0 else "") + name(i)

    con.executemany("INSERT INTO vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP,"
                    " vpsBindDomain) VALUES ('192.0.2.10', 1, ?, ?)",
                    ((backend(i), domain(i)) for i in range(rows)))
    con.commit()


main()
