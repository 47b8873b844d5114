#include "app/proxy_generator.h"

#include <cstdio>
#include <memory>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "app/deployment.h"
#include "app/diagnostics.h"
#include "app/db_login.h"
#include "app/peer_records.h"
#include "app/proxy_check.h"
#include "app/row_reading.h"
#include "app/template_render.h"
#include "app/text_sink.h"
#include "base/console.h"
#include "base/safe_file.h"

namespace {

// The host address is bound to the "?", never pasted into the statement.
constexpr char kQuery[] =
    "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=? "
    "order by vpsbindPrivateIP asc";

constexpr char kTemplatePath[] = "./squid.conf.template";
constexpr char kOutputPath[] = "./squid.conf";
constexpr char kDomainListPath[] = "./domain.list";
constexpr char kPlaceholder[] = "${recordliststr}";
constexpr char kReadFailure[] =
    "\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC!";  // 模板文件读取失败!
constexpr char kCreateFailure[] = "Cannot Create File";
constexpr char kDomainListFailure[] = "Cannot Create File 3";

// The statement as the operator reads it: the host address in quotes where
// the statement compares it.
std::string QueryLine(const std::string& host_address) {
  std::string line = kQuery;
  line.replace(line.find('?'), 1, "'" + EscapeControlBytes(host_address) + "'");
  return line;
}

// Prints each row a writer leaves out, as it is found.
class PrintingSkipReporter final : public SkipReporter {
 public:
  void Skipped(const SkippedRow& row) override {
    std::string line = "Skipped Row: ";
    line += row.field;
    line += " " + DescribeProblem(row.check);
    if (!row.value.empty()) line += ": \"" + EscapeControlBytes(row.value) + "\"";
    base::PrintLine(stderr, line);
  }
};

// Hands every row to `writer`. False when the walk failed part-way, or a
// column is missing (what was written is then not to be used).
bool WalkBindings(CAdoRecordset& rows, int mode, const std::string& peer_address,
                  PeerRecordWriter& writer) {
  const bool wide = writer.WantsUnicodeDomain();
  std::string address, domain;
  std::u16string domain_wide;
  RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    if (mode != 3) address = ReadFieldOrEmpty(rows, kAddressField);
    // A field that cannot be read counts as empty for its row only.
    if (wide) {
      if (rows.GetFieldWideText(kDomainField, domain_wide) != 1) domain_wide.clear();
    } else {
      domain = ReadFieldOrEmpty(rows, kDomainField);
    }
    // A column the result lacks ends the walk before its empty value is used.
    if (!rows.MissingField().empty()) break;
    writer.Add({mode == 3 ? std::string_view(peer_address) : std::string_view(address), domain,
                domain_wide});
  }
  return walk.Completed();
}

bool ReadTemplate(const char* path, std::string* bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Stages both outputs, has the proxy check the new squid.conf when a check
// is set, and only then puts them in place: squid.conf first, then
// domain.list. False when it stopped; it has printed why.
bool WriteProxyOutputs(const std::string& records, const std::string& domains,
                       const app::Deployment& deployment) {
  std::string text;
  if (!ReadTemplate(kTemplatePath, &text)) {
    base::PrintLine(stderr, kReadFailure);
    return false;
  }
  std::vector<Replacement> replacements;
  replacements.emplace_back(kPlaceholder, records);
  std::string error;
  base::StagedFile conf;
  if (!conf.Open(kOutputPath, &error) || !conf.Write(ApplyReplacements(text, replacements)) ||
      !conf.Finish(&error)) {
    base::PrintLine(stdout, kCreateFailure);
    return false;
  }
  base::StagedFile list;
  const bool list_staged =
      list.Open(kDomainListPath, &error) && list.Write(domains) && list.Finish(&error);
  std::string why;
  if (!deployment.proxy_check.empty() &&
      !CheckProxyConfig(deployment.proxy_check, conf, kOutputPath, &why)) {
    base::PrintLine(stderr, "Check Failed: " + why);
    return false;  // both staged files go with their objects
  }
  if (!conf.Commit(&error)) {
    base::PrintLine(stdout, kCreateFailure);
    return false;
  }
  if (!list_staged || !list.Commit(&error)) {
    base::PrintLine(stdout, kDomainListFailure);
    return false;
  }
  return true;
}

}  // namespace

void GenerateProxyConfig(int mode, const std::string& host_address,
                         const std::string& peer_argument) {
  const app::Deployment& deployment = app::CurrentDeployment();
  // A peer that fails the rows' address test would be written into every
  // block, or would make every row be skipped and the configuration empty:
  // refuse it before anything else.
  std::string peer_address;
  if (mode == 3) {
    FieldCheck check = PreparePeerArgument(deployment.proxy_syntax, peer_argument, &peer_address);
    if (!check.ok()) {
      base::PrintLine(stderr, "Bad Peer Address: \"" + EscapeControlBytes(peer_argument) +
                                  "\" " + DescribeProblem(check));
      return;
    }
  }
  CAdoConnection connection;
  CAdoRecordset rows;
  LoginOrigin login;
  const bool connected = OpenMainDatabase("", connection, rows, &login);

  base::PrintLine(stdout, QueryLine(host_address));
  // Without the rows nothing is written: an outage must never replace a
  // working proxy configuration with an empty one.
  if (!connected) {
    ReportConnectFailure(connection, login);
    return;
  }
  if (OpenQuery(rows, kQuery, {host_address}) != 1) {
    ReportDatabaseFailure("Query Failed", connection);
    return;
  }
  StringSink records, domains;
  PrintingSkipReporter skips;
  std::unique_ptr<PeerRecordWriter> writer =
      MakePeerRecordWriter(deployment.proxy_syntax, records, domains, skips);
  if (!WalkBindings(rows, mode, peer_address, *writer)) {
    ReportQueryFailure(connection, rows);
    return;
  }
  writer->Finish();

  if (!WriteProxyOutputs(records.text(), domains.text(), deployment)) return;
  base::PrintLine(stdout, mode == 3 ? "OK_3" : "OK_2");
  std::string why;
  if (!deployment.proxy_reload.empty() && !RunProxyReload(deployment.proxy_reload, &why)) {
    base::PrintLine(stderr, "Reload Failed: " + why);
  }
}
