#include "proxy/proxy_generator.h"

#include <cstdio>
#include <memory>

#include "base/console.h"
#include "base/safe_file.h"
#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "job/output_lock.h"
#include "job/row_reading.h"
#include "job/template_render.h"
#include "proxy/peer_records.h"
#include "proxy/proxy_check.h"
#include "proxy/proxy_outputs.h"
#include "proxy/text_sink.h"

namespace proxy {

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
  line.replace(line.find('?'), 1, "'" + job::EscapeControlBytes(host_address) + "'");
  return line;
}

// Prints each row a writer leaves out, as it is found.
class PrintingSkipReporter final : public SkipReporter {
 public:
  void Skipped(const SkippedRow& row) override {
    std::string line = "Skipped Row: ";
    line += row.field;
    line += " " + DescribeProblem(row.check);
    if (!row.value.empty()) line += ": \"" + job::EscapeControlBytes(row.value) + "\"";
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
  job::RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    if (mode != 3) job::ReadFieldInto(rows, kAddressField, &address);
    // A field that cannot be read counts as empty for its row only.
    if (wide) {
      if (rows.GetFieldWideText(kDomainField, domain_wide) != 1) domain_wide.clear();
    } else {
      job::ReadFieldInto(rows, kDomainField, &domain);
    }
    // A column the result lacks ends the walk before its empty value is used.
    if (!rows.MissingField().empty()) break;
    writer.Add({mode == 3 ? std::string_view(peer_address) : std::string_view(address), domain,
                domain_wide});
  }
  return walk.Completed();
}

}  // namespace

void GenerateProxyConfig(int mode, const std::string& host_address,
                         const std::string& peer_argument) {
  const job::Deployment& deployment = job::CurrentDeployment();
  // A peer that fails the rows' address test would be written into every
  // block, or would make every row be skipped and the configuration empty:
  // refuse it before anything else.
  std::string peer_address;
  if (mode == 3) {
    FieldCheck check = PreparePeerArgument(deployment.proxy_syntax, peer_argument, &peer_address);
    if (!check.ok()) {
      base::PrintLine(stderr, "Bad Peer Address: \"" + job::EscapeControlBytes(peer_argument) +
                                  "\" " + DescribeProblem(check));
      return;
    }
  }
  // One run at a time writes the folder, from before the rows are read
  // until both outputs are in place: squid.conf and domain.list always come
  // from the same rows.
  base::RunLock run_lock;
  if (!job::LockOutputFolder({kOutputPath, kDomainListPath}, &run_lock)) return;

  base::PrintLine(stdout, QueryLine(host_address));
  // The template comes first: a run that cannot make its outputs has no use
  // for the database, and its text must be at hand before the first row.
  std::string template_text;
  if (!job::ReadTemplateFile(kTemplatePath, &template_text)) {
    base::PrintLine(stderr, kReadFailure);
    return;
  }
  CAdoConnection connection;
  CAdoRecordset rows;
  job::LoginOrigin login;
  const bool connected = job::OpenMainDatabase("", connection, rows, &login);
  // Without the rows nothing is written: an outage must never replace a
  // working proxy configuration with an empty one.
  if (!connected) {
    job::ReportConnectFailure(connection, login);
    return;
  }
  if (job::OpenQuery(rows, kQuery, {host_address}) != 1) {
    job::ReportDatabaseFailure("Query Failed", connection);
    return;
  }
  // The lines go to the staged outputs as the rows arrive; nothing replaces
  // an output until the walk has ended cleanly.
  ProxyOutputs outputs(kOutputPath, kDomainListPath);
  if (outputs.Begin(template_text, kPlaceholder) != ProxyOutputs::kOk) {
    base::PrintLine(stdout, kCreateFailure);
    job::ReportRefusedOutput(outputs.config_refusal());
    return;
  }
  PrintingSkipReporter skips;
  std::unique_ptr<PeerRecordWriter> writer =
      MakePeerRecordWriter(deployment.proxy_syntax, outputs.records(), outputs.domains(), skips);
  if (!WalkBindings(rows, mode, peer_address, *writer)) {
    job::ReportQueryFailure(connection, rows);
    return;
  }
  writer->Finish();

  ProxyOutputs::ConfigCheck check;
  std::string why;
  if (!deployment.proxy_check.empty()) {
    check = [&](const base::StagedFile& config) {
      return CheckProxyConfig(deployment.proxy_check, config, kOutputPath, &why);
    };
  }
  bool changed = true;
  switch (outputs.Commit(check)) {
    case ProxyOutputs::kUnchanged:
      changed = false;
      break;
    case ProxyOutputs::kShrinkRefused:
    case ProxyOutputs::kShrinkUncounted:
    case ProxyOutputs::kConfigFailed:
      base::PrintLine(stdout, kCreateFailure);
      return;
    case ProxyOutputs::kDomainListFailed:
      base::PrintLine(stdout, kDomainListFailure);
      job::ReportRefusedOutput(outputs.domain_list_refusal());
      return;
    case ProxyOutputs::kCheckRefused:
      base::PrintLine(stderr, "Check Failed: " + why);
      return;
    case ProxyOutputs::kOk:
      break;
  }
  base::PrintLine(stdout, mode == 3 ? "OK_3" : "OK_2");
  if (changed && !deployment.proxy_reload.empty() && !RunProxyReload(deployment.proxy_reload, &why)) {
    base::PrintLine(stderr, "Reload Failed: " + why);
  }
}

}  // namespace proxy
