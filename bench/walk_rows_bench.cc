// Walks every row of a two-column text query on a SQLite file through the
// database layer (CAdoConnection, CAdoRecordset, the ODBC client), reading
// both fields of each row as text, the way the generators do.
//
//   walk_rows_bench FILE [ROWS [ODBC_OPTIONS]]
//
// Makes FILE with ROWS rows (default 1000000) when it does not exist, using
// the sqlite3 command-line tool, then prints the rows walked, the bytes read,
// the time of the walk and the peak resident size of the process. Compare
// with the same query in the sqlite3 tool (see bench/README.md).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/diagnostics.h"
#include "odbc/odbc_client.h"

namespace {

bool MakeDatabase(const std::string& path, long rows) {
  const std::string command = "sqlite3 '" + path + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  std::fprintf(pipe,
               "CREATE TABLE vps_BindList (vpsBindPrivateIP varchar(20), "
               "vpsBindDomain nvarchar(100));\n"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %ld)\n"
               "INSERT INTO vps_BindList SELECT '10.' || (i / 65536 %% 256) || '.' || "
               "(i / 256 %% 256) || '.' || (i %% 256), 'www.domain' || i || '.example' FROM n;\n",
               rows);
  return pclose(pipe) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROWS]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && !MakeDatabase(path, rows)) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    return 1;
  }

  odbc::OdbcSettings settings;
  settings.driver = "SQLite3";
  if (argc > 3) settings.options = argv[3];  // in place of the driver's default
  odbc::RegisterOdbcClient(settings);

  const auto start = std::chrono::steady_clock::now();
  CAdoConnection connection;
  if (connection.Open("", path, "", "") != 1) {
    std::fprintf(stderr, "open failed: %s\n", job::FirstDiagnostic(connection.GetErrors()).c_str());
    return 1;
  }
  CAdoRecordset result;
  result.SetConnection(&connection);
  if (result.Open("select vpsBindPrivateIP, vpsBindDomain from vps_BindList") != 1) {
    std::fprintf(stderr, "query failed: %s\n",
                 job::FirstDiagnostic(connection.GetErrors()).c_str());
    return 1;
  }
  long walked = 0;
  size_t bytes = 0;
  std::string address;
  std::string domain;
  result.MoveFirst();
  while (result.IsEOF() == 0) {
    result.GetFieldText("vpsBindPrivateIP", address);
    result.GetFieldText("vpsBindDomain", domain);
    bytes += address.size() + domain.size();
    ++walked;
    result.MoveNext();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rows %ld, bytes %zu, walk %.3f s, %.0f rows/s, peak RSS %ld KiB\n", walked, bytes,
              seconds, walked / seconds, usage.ru_maxrss);
  return 0;
}
