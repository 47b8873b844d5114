#include "app/proxy_generator.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "app/diagnostics.h"
#include "app/main_database.h"
#include "app/output_lock.h"
#include "app/row_reading.h"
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

struct ProxyLists {
  std::string records;
  std::string domains;
};

// Walks the bindings into the record list and the domain list. False when the
// walk failed part-way (the lists are then not to be used).
bool CollectBindings(CAdoRecordset& rows, int mode, const std::string& peer_address,
                     ProxyLists* lists) {
  // A peer is declared once, before its first domain line; the proxy refuses
  // a peer declared twice. The empty address counts as declared, so that it
  // never gets a peer line.
  std::unordered_set<std::string> declared = {std::string()};
  rows.MoveFirst();
  while (rows.IsEOF() == 0) {
    std::string address = mode == 3 ? peer_address : ReadFieldOrEmpty(rows, kAddressField);
    std::string domain = ReadFieldOrEmpty(rows, kDomainField);
    domain.erase(std::remove(domain.begin(), domain.end(), '*'), domain.end());
    if (HasControlByte(address)) {
      ReportSkippedRow(kAddressField, address);
    } else if (HasControlByte(domain)) {
      ReportSkippedRow(kDomainField, domain);
    } else {
      if (declared.insert(address).second) {
        lists->records += "cache_peer " + address + " parent 80 0 originserver\r\n";
      }
      lists->records += "cache_peer_domain " + address + " " + domain + "\r\n";
      lists->domains += domain + "\r\n";
    }
    if (rows.MoveNext() != 1) return false;
  }
  return true;
}

// Stages both outputs before either is renamed, so that a run ended between
// the two renames is as unlikely as it can be made. The messages keep their
// old meaning: "Cannot Create File" means nothing was written, "Cannot Create
// File 3" that squid.conf was and domain.list was not.
void WriteProxyOutputs(int mode, const std::vector<Replacement>& replacements,
                       const std::string& domains) {
  base::StagedFile conf;
  base::FileError conf_error;
  switch (StageTemplateFile(kTemplatePath, kOutputPath, replacements, &conf, &conf_error)) {
    case RenderStep::kTemplateUnreadable:
      base::PrintLine(stderr, kReadFailure);
      return;
    case RenderStep::kOutputUnwritable:
      base::PrintLine(stdout, kCreateFailure);
      ReportRefusedOutput(conf_error);
      return;
    case RenderStep::kDone:
      break;
  }
  base::StagedFile list;
  base::FileError list_error;
  const bool list_staged = StageTextFile(kDomainListPath, domains, &list, &list_error);
  if (!conf.Commit(&conf_error)) {
    base::PrintLine(stdout, kCreateFailure);
    return;
  }
  if (!list_staged || !list.Commit(&list_error)) {
    base::PrintLine(stdout, kDomainListFailure);
    ReportRefusedOutput(list_error);
    return;
  }
  base::PrintLine(stdout, mode == 3 ? "OK_3" : "OK_2");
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
  // One run at a time writes the folder, from before the rows are read
  // until both outputs are in place: squid.conf and domain.list always come
  // from the same rows.
  base::RunLock run_lock;
  if (!LockOutputFolder({kOutputPath, kDomainListPath}, &run_lock)) return;

  CAdoConnection connection;
  CAdoRecordset rows;
  const bool connected = OpenMainDatabase("", connection, rows);

  base::PrintLine(stdout, QueryLine(host_address));
  // Without the rows nothing is written: an outage must never replace a
  // working proxy configuration with an empty one.
  if (!connected) {
    ReportDatabaseFailure("Cannot Connect Database", connection);
    return;
  }
  if (OpenQuery(rows, kQuery, {host_address}) != 1) {
    ReportDatabaseFailure("Query Failed", connection);
    return;
  }
  ProxyLists lists;
  if (!CollectBindings(rows, mode, peer_address, &lists)) {
    ReportDatabaseFailure("Query Failed", connection);
    return;
  }

  // The record list moves into the pair rather than being copied: it can be
  // tens of megabytes.
  std::vector<Replacement> replacements;
  replacements.emplace_back(kPlaceholder, std::move(lists.records));
  WriteProxyOutputs(mode, replacements, lists.domains);
}
