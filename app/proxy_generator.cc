#include "app/proxy_generator.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "app/diagnostics.h"
#include "app/db_login.h"
#include "app/proxy_outputs.h"
#include "app/row_reading.h"
#include "app/text_sink.h"
#include "app/template_render.h"
#include "base/console.h"

namespace {

// The host address is bound to the "?", never pasted into the statement.
constexpr char kQuery[] =
    "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=? "
    "order by vpsbindPrivateIP asc";
constexpr char kAddressField[] = "vpsBindPrivateIP";
constexpr char kDomainField[] = "vpsBindDomain";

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

// The lines of one binding: a peer line the first time its address is met
// (the proxy refuses a peer declared twice), its domain line, and the domain
// for domain.list. `previous` is the address of the last row: rows come
// sorted by address, so it answers most rows without a look-up.
class PeerLines {
 public:
  PeerLines(TextSink& records, TextSink& domains) : records_(records), domains_(domains) {
    // The empty address counts as declared, so that it never gets a peer line.
    declared_.insert(std::string());
  }

  void Add(const std::string& address, const std::string& domain) {
    if (address != previous_) {
      if (declared_.insert(address).second) {
        records_.Append("cache_peer ");
        records_.Append(address);
        records_.Append(" parent 80 0 originserver\r\n");
      }
      previous_ = address;
    }
    records_.Append("cache_peer_domain ");
    records_.Append(address);
    records_.Append(" ");
    records_.Append(domain);
    records_.Append("\r\n");
    domains_.Append(domain);
    domains_.Append("\r\n");
  }

 private:
  TextSink& records_;
  TextSink& domains_;
  std::unordered_set<std::string> declared_;
  std::string previous_;
};

// Reads field `name` of the current row into `text`, reusing its room; a
// field that cannot be read counts as empty for its row.
void ReadField(CAdoRecordset& rows, const char* name, std::string* text) {
  if (rows.GetFieldText(name, *text) != 1) text->clear();
}

// Walks the bindings, writing each row's lines as it arrives. False when the
// walk failed part-way (what was written is then not to be used).
bool WalkBindings(CAdoRecordset& rows, int mode, const std::string& peer_address,
                  TextSink& records, TextSink& domains) {
  PeerLines lines(records, domains);
  std::string address = peer_address;
  std::string domain;
  RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    if (mode != 3) ReadField(rows, kAddressField, &address);
    ReadField(rows, kDomainField, &domain);
    domain.erase(std::remove(domain.begin(), domain.end(), '*'), domain.end());
    if (HasControlByte(address)) {
      ReportSkippedRow(kAddressField, address);
    } else if (HasControlByte(domain)) {
      ReportSkippedRow(kDomainField, domain);
    } else {
      lines.Add(address, domain);
    }
  }
  return walk.Completed();
}

}  // namespace

void GenerateProxyConfig(int mode, const std::string& host_address,
                         const std::string& peer_address) {
  // A peer with a line break would add lines to the proxy configuration, and
  // skipping every row for it would empty the configuration: refuse it.
  if (mode == 3 && HasControlByte(peer_address)) {
    base::PrintLine(stderr, "Bad Peer Address: \"" + EscapeControlBytes(peer_address) +
                                    "\" holds a control byte");
    return;
  }
  base::PrintLine(stdout, QueryLine(host_address));
  // The template comes first: a run that cannot make its outputs has no use
  // for the database, and its text must be at hand before the first row.
  std::string template_text;
  if (!ReadTemplateFile(kTemplatePath, &template_text)) {
    base::PrintLine(stderr, kReadFailure);
    return;
  }
  CAdoConnection connection;
  CAdoRecordset rows;
  LoginOrigin login;
  const bool connected = OpenMainDatabase("", connection, rows, &login);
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
  // The lines go to the staged outputs as the rows arrive; nothing replaces
  // an output until the walk has ended cleanly.
  ProxyOutputs outputs(kOutputPath, kDomainListPath);
  if (outputs.Begin(template_text, kPlaceholder) != ProxyOutputs::kOk) {
    base::PrintLine(stdout, kCreateFailure);
    return;
  }
  if (!WalkBindings(rows, mode, peer_address, outputs.records(), outputs.domains())) {
    ReportQueryFailure(connection, rows);
    return;
  }
  switch (outputs.Commit()) {
    case ProxyOutputs::kConfigFailed:
      base::PrintLine(stdout, kCreateFailure);
      return;
    case ProxyOutputs::kDomainListFailed:
      base::PrintLine(stdout, kDomainListFailure);
      return;
    case ProxyOutputs::kOk:
      break;
  }
  base::PrintLine(stdout, mode == 3 ? "OK_3" : "OK_2");
}
