#include "filter/filter_generator.h"

#include <string>
#include <utility>
#include <vector>

#include "cfg/cfg_reader.h"
#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "job/output_lock.h"
#include "job/row_reading.h"
#include "job/template_render.h"
#include "job/unified_diff.h"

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
bool CollectKeywords(CAdoRecordset& rows, CStrCodec& codec, std::string* key_list,
                     job::Outcome* outcome) {
  if (job::OpenQuery(rows, kKeywordQuery) != 1) return false;
  job::RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    ++outcome->rows_read;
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
bool CollectDomains(CAdoRecordset& rows, std::string* domain_list, job::NoteSink& notes,
                    job::Outcome* outcome) {
  if (job::OpenQuery(rows, kDomainQuery) != 1) return false;
  job::RowWalk walk(rows);
  for (; walk.OnRow(); walk.Next()) {
    std::string name = job::ReadFieldOrEmpty(rows, "filterDomainName");
    // A read of a column the result lacks ends the walk; it is no row.
    if (!rows.MissingField().empty()) break;
    ++outcome->rows_read;
    if (job::HasControlByte(name)) {
      ++outcome->rows_skipped;
      notes.Take(job::Note(job::Note::Kind::kSkippedRow, "holds a control byte", "filterDomainName",
                           std::move(name)));
    } else {
      *domain_list += "@" + name;
    }
  }
  return walk.Completed();
}

}  // namespace

job::Outcome GenerateFilterConfig(CStrCodec& codec, job::NoteSink& notes,
                                  const job::RunOptions& options) {
  job::Outcome outcome;
  outcome.mode = 1;
  outcome.dry_run = options.dry_run;
  outcome.outputs = {{kOutputPath}};
  // One run at a time writes the folder, from before the rows are read
  // until the output is in place.
  base::RunLock run_lock;
  if (!job::LockOutputFolder({kOutputPath}, &run_lock, &outcome)) return outcome;

  const std::string settings_path = job::CurrentDeployment().filter_settings_path;
  const job::DbProfile filter_db = ReadFilterDbSettings(settings_path);

  CAdoConnection connection;
  CAdoRecordset rows;
  // Without the rows nothing is written: an outage must never replace a
  // working filter configuration with empty lists.
  if (!job::OpenMainDatabaseForRun(settings_path, connection, rows, notes, &outcome)) {
    return outcome;
  }
  std::string key_list, domain_list;
  if (!CollectKeywords(rows, codec, &key_list, &outcome) ||
      !CollectDomains(rows, &domain_list, notes, &outcome)) {
    outcome.result = job::RunResult::kQueryFailed;
    outcome.reason = job::QueryFailureReason(connection, rows);
    return outcome;
  }
  outcome.rows_kept = outcome.rows_read - outcome.rows_skipped;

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
  job::RenderOptions render;
  render.dry_run = options.dry_run;
  std::string rendered;
  if (options.dry_run) render.rendered = &rendered;
  switch (
      job::RenderTemplateFile(kTemplatePath, kOutputPath, replacements, &output_error, render)) {
    case job::RenderResult::kWritten:
      if (options.dry_run) {
        outcome.outputs[0].state = job::OutputChange::State::kWouldReplace;
        outcome.outputs[0].diff = job::DiffWithCurrentFile(kOutputPath, rendered);
      } else {
        outcome.outputs[0].state = job::OutputChange::State::kReplaced;
      }
      break;
    case job::RenderResult::kUnchanged:
      outcome.outputs[0].state = job::OutputChange::State::kUnchanged;
      break;
    case job::RenderResult::kTemplateUnreadable:
      outcome.result = job::RunResult::kTemplateUnreadable;
      break;
    case job::RenderResult::kOutputNotWritten:
      outcome.result = job::RunResult::kOutputNotWritten;
      outcome.output_refused = output_error.kind == base::FileError::Kind::kUntrustedLink;
      outcome.reason = outcome.output_refused
                           ? job::EscapeControlBytes(output_error.text)
                           : job::WriteFailureReason(kOutputPath, output_error.text);
      break;
  }
  return outcome;
}

}  // namespace filter
