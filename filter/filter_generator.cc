#include "filter/filter_generator.h"

#include <cstdio>
#include <string>

#include "base/console.h"
#include "cfg/cfg_reader.h"
#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "job/output_lock.h"
#include "job/row_reading.h"
#include "job/template_render.h"

namespace filter {

namespace {

// Sent exactly as written: two blanks after "select" and before "group".
constexpr char kKeywordQuery[] =
    "select  filterKeyName,filterKeyLevel=max(filterKeyLevel) from filterKeyList "
    "where filterKeyStatus=1  group by filterKeyName";
constexpr char kDomainQuery[] =
    "select * from filterDomainList where filterDomainStatus=1 order by filterDomainID asc";

constexpr char kTemplatePath[] = "./IISFILTER.CFG.template";
constexpr char kOutputPath[] = "./IISFILTER.CFG";
// 模板文件读取失败1! in GBK.
constexpr char kReadFailure[] =
    "\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC"
    "1!";
constexpr char kCreateFailure[] = "CANNOT CreateFile";

constexpr char kSection[] = "FilterKeyHost";
constexpr char kDefaultFilterDatabase[] = "kvFilter";

// The filter database's location and login, still encoded: the output
// carries them as the file stores them. A file that cannot be loaded leaves
// all four empty: the defaults apply only to a file that loaded but lacks a
// value.
job::DbProfile ReadFilterDbSettings(const std::string& path) {
  const job::Deployment& d = job::CurrentDeployment();
  CCfgReader reader;
  if (reader.Load(path.c_str()) == -1) return job::DbProfile();
  return job::ReadLoginSection(reader, kSection,
                               {d.default_filter_db_server, kDefaultFilterDatabase,
                                d.default_filter_encoded_user, d.default_filter_encoded_password});
}

// The encoded "name[level]" entries, "@" between them. False when the query
// or the walk over its rows failed.
bool CollectKeywords(CAdoRecordset& rows, CStrCodec& codec, std::string* key_list) {
  if (job::OpenQuery(rows, kKeywordQuery) != 1) return false;
  job::RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    std::string entry = job::ReadFieldOrEmpty(rows, "filterKeyName") + "[" +
                        job::ReadFieldOrEmpty(rows, "filterKeyLevel") + "]";
    std::string encoded;
    codec.EnCodeStr(entry, encoded);
    if (!key_list->empty()) *key_list += "@";
    *key_list += encoded;
  }
  return walk.Completed();
}

// "@" before every active domain name, in the order of their ids. False when
// the query or the walk over its rows failed.
bool CollectDomains(CAdoRecordset& rows, std::string* domain_list) {
  if (job::OpenQuery(rows, kDomainQuery) != 1) return false;
  job::RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    std::string name = job::ReadFieldOrEmpty(rows, "filterDomainName");
    if (job::HasControlByte(name)) {
      job::ReportSkippedRow("filterDomainName", name);
    } else {
      *domain_list += "@" + name;
    }
  }
  return walk.Completed();
}

}  // namespace

void GenerateFilterConfig(CStrCodec& codec) {
  // One run at a time writes the folder, from before the rows are read
  // until the output is in place.
  base::RunLock run_lock;
  if (!job::LockOutputFolder({kOutputPath}, &run_lock)) return;

  const std::string settings_path = job::CurrentDeployment().filter_settings_path;
  const job::DbProfile filter_db = ReadFilterDbSettings(settings_path);

  CAdoConnection connection;
  CAdoRecordset rows;
  // Without the rows nothing is written: an outage must never replace a
  // working filter configuration with empty lists.
  job::LoginOrigin login;
  if (!job::OpenMainDatabase(settings_path, connection, rows, &login)) {
    job::ReportConnectFailure(connection, login);
    return;
  }
  std::string key_list, domain_list;
  if (!CollectKeywords(rows, codec, &key_list) || !CollectDomains(rows, &domain_list)) {
    job::ReportQueryFailure(connection, rows);
    return;
  }

  // The order matters: later pairs also act on values inserted before them.
  // The lists move into their pairs: they can be megabytes.
  std::vector<job::Replacement> replacements;
  replacements.emplace_back("${FILTERKEYLIST}", std::move(key_list));
  replacements.emplace_back("${FILTERDOMAINLIST}", std::move(domain_list));
  replacements.emplace_back("${FILTERDBIP}", filter_db.Server);
  replacements.emplace_back("${FILTERDBNAME}", filter_db.Database);
  replacements.emplace_back("${FILTERDBUSER}", filter_db.User);
  replacements.emplace_back("${FILTERDBPWD}", filter_db.Password);
  base::FileError output_error;
  switch (job::RenderTemplateFile(kTemplatePath, kOutputPath, replacements, &output_error)) {
    case job::RenderResult::kWritten:
    case job::RenderResult::kUnchanged:
      base::PrintLine(stdout, "OK_1");
      break;
    case job::RenderResult::kTemplateUnreadable:
      base::PrintLine(stderr, kReadFailure);
      break;
    case job::RenderResult::kOutputNotWritten:
      base::PrintLine(stdout, kCreateFailure);
      job::ReportRefusedOutput(output_error);
      break;
  }
}

}  // namespace filter
