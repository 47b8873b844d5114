#include "app/filter_generator.h"

#include <cstdio>
#include <string>

#include "cfg/cfg_reader.h"
#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "app/diagnostics.h"
#include "app/main_database.h"
#include "app/output_lock.h"
#include "app/row_reading.h"
#include "app/template_render.h"
#include "base/console.h"
#include "app/deployment.h"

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
// Every lookup brings at most 127 bytes, as the settings format has always
// allowed for a value.
constexpr uint32_t kValueCapacity = 128;

struct FilterDbSettings {
  std::string server, name, user, password;
};

// The filter database's location and login, still encoded. A file that
// cannot be loaded leaves all four empty: the defaults apply only to a file
// that loaded but lacks a value.
FilterDbSettings ReadFilterDbSettings(const std::string& path) {
  const app::Deployment& d = app::CurrentDeployment();
  FilterDbSettings s;
  CCfgReader reader;
  if (reader.Load(path.c_str()) == -1) return s;
  auto lookup = [&](const char* key, const std::string& default_value) {
    char value[kValueCapacity] = {0};
    reader.GetString(kSection, key, value, kValueCapacity, default_value.c_str());
    return std::string(value);
  };
  s.server = lookup("DBIP", d.default_filter_db_server);
  s.name = lookup("DBNAME", "kvFilter");
  s.user = lookup("DBUSER_E_COM", d.default_filter_encoded_user);
  s.password = lookup("DBPWD_E_COM", d.default_filter_encoded_password);
  return s;
}

// The encoded "name[level]" entries, "@" between them. False when the query
// failed.
bool CollectKeywords(CAdoRecordset& rows, CStrCodec& codec, std::string* key_list) {
  if (OpenQuery(rows, kKeywordQuery) != 1) return false;
  rows.MoveFirst();
  while (rows.IsEOF() == 0) {
    std::string entry = ReadFieldOrEmpty(rows, "filterKeyName") + "[" +
                        ReadFieldOrEmpty(rows, "filterKeyLevel") + "]";
    std::string encoded;
    codec.EnCodeStr(entry, encoded);
    if (!key_list->empty()) *key_list += "@";
    *key_list += encoded;
    if (rows.MoveNext() != 1) return false;
  }
  return true;
}

// "@" before every active domain name, in the order of their ids. False when
// the query failed.
bool CollectDomains(CAdoRecordset& rows, std::string* domain_list) {
  if (OpenQuery(rows, kDomainQuery) != 1) return false;
  rows.MoveFirst();
  while (rows.IsEOF() == 0) {
    std::string name = ReadFieldOrEmpty(rows, "filterDomainName");
    if (HasControlByte(name)) {
      ReportSkippedRow("filterDomainName", name);
    } else {
      *domain_list += "@" + name;
    }
    if (rows.MoveNext() != 1) return false;
  }
  return true;
}

}  // namespace

void GenerateFilterConfig(CStrCodec& codec) {
  // One run at a time writes the folder, from before the rows are read
  // until the output is in place.
  base::RunLock run_lock;
  if (!LockOutputFolder({kOutputPath}, &run_lock)) return;

  const std::string settings_path = app::CurrentDeployment().filter_settings_path;
  const FilterDbSettings filter_db = ReadFilterDbSettings(settings_path);

  CAdoConnection connection;
  CAdoRecordset rows;
  // Without the rows nothing is written: an outage must never replace a
  // working filter configuration with empty lists.
  if (!OpenMainDatabase(settings_path, connection, rows)) {
    ReportDatabaseFailure("Cannot Connect Database", connection);
    return;
  }
  std::string key_list, domain_list;
  if (!CollectKeywords(rows, codec, &key_list) || !CollectDomains(rows, &domain_list)) {
    ReportDatabaseFailure("Query Failed", connection);
    return;
  }

  // The order matters: later pairs also act on values inserted before them.
  // The lists move into their pairs: they can be megabytes.
  std::vector<Replacement> replacements;
  replacements.emplace_back("${FILTERKEYLIST}", std::move(key_list));
  replacements.emplace_back("${FILTERDOMAINLIST}", std::move(domain_list));
  replacements.emplace_back("${FILTERDBIP}", filter_db.server);
  replacements.emplace_back("${FILTERDBNAME}", filter_db.name);
  replacements.emplace_back("${FILTERDBUSER}", filter_db.user);
  replacements.emplace_back("${FILTERDBPWD}", filter_db.password);
  base::FileError output_error;
  if (RenderTemplateFile(kTemplatePath, kOutputPath, replacements, kReadFailure, kCreateFailure,
                         &output_error) != 1) {
    ReportRefusedOutput(output_error);
    return;
  }
  base::PrintLine(stdout, "OK_1");
}
