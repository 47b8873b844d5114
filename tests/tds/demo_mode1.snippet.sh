# Mode 1 against SQL Server's protocol: tests/tds/endpoint.py stands in for
# SQL Server (no SQL Server runs here). It speaks TDS on a free loopback port,
# serves a sample SQLite file, and the tool reaches it through FreeTDS exactly
# as it reaches the production server.
echo "== mode 1 through FreeTDS; the TDS endpoint stands in for SQL Server"
mkdir -p "$demo/mode1" && cd "$demo/mode1"
cp "$root/build/hostcfg" hostcfg
sqlite3 filter.db < "$root/tests/tds/sample_filter.sql"
cp "$root/tests/tds/IISFILTER.CFG.template" IISFILTER.CFG.template
python3 "$root/tests/tds/endpoint.py" --db filter.db --port 0 --port-file port \
  --user demo --password demo-password --database vimsek >/dev/null &
endpoint=$!
trap 'kill "$endpoint" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
printf '[Deployment]\r\nOdbcDriver=FreeTDS\r\nOdbcOptions=TDS_Version=7.4\r\nLoginTimeout=5\r\nFilterSettingsPath=%s/db.cfg\r\n' "$(pwd)" > deploy.cfg
chmod 600 deploy.cfg
printf '[MainHost]\r\nDBIP=127.0.0.1,%s\r\nDBNAME=vimsek\r\nDBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n[FilterKeyHost]\r\nDBIP=192.0.2.20\r\nDBNAME=kvFilter\r\nDBUSER_E_COM=%s\r\nDBPWD_E_COM=%s\r\n' \
  "$(cat port)" "$(enc demo)" "$(enc demo-password)" "$(enc kvuser)" "$(enc kv-password)" > db.cfg
chmod 600 db.cfg
echo "== ./hostcfg 1 192.0.2.10"
./hostcfg 1 192.0.2.10
show IISFILTER.CFG
kill "$endpoint"; wait "$endpoint" 2>/dev/null || true
trap - EXIT
