#include "proxy/proxy_generator.h"

#include <memory>
#include <utility>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "job/output_lock.h"
#include "job/row_reading.h"
#include "job/template_render.h"
#include "job/unified_diff.h"
#include "os/files/marker_file.h"
#include "os/files/safe_file.h"
#include "os/process/run_lock.h"
#include "os/system/system_paths.h"
#include "proxy/peer_records.h"
#include "proxy/proxy_outputs.h"
#include "proxy/text_sink.h"
#include "squid/proxy_check.h"

namespace proxy {

namespace {

// The host address is bound to the "?", never pasted into the statement.
constexpr char kQuery[] =
    "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=? "
    "order by vpsbindPrivateIP asc";

constexpr char kTemplateName[] = "squid.conf.template";
constexpr char kOutputName[] = "squid.conf";
constexpr char kDomainListName[] = "domain.list";
constexpr char kSettingsName[] = "db.cfg";
constexpr char kPlaceholder[] = "${recordliststr}";
// Left in the output folder while the outputs in place may not have reached
// the proxy: ProxyReload failed after they were replaced. The next run
// reloads even when nothing changed, and removes it once a reload succeeds.
constexpr char kReloadPendingName[] = ".hostcfg.reload-pending";
constexpr char kReloadPendingText[] =
    "ProxyReload failed after the outputs were replaced; the next run reloads\n";

// The file `name` of the folder the run works in: ProxyFolder, or the current
// folder when it is unset.
std::string InFolder(const std::string& folder, const char* name) {
  return folder.empty() ? std::string("./") + name : base::JoinPath(folder, name);
}

// The statement as the operator reads it: the host address in quotes where
// the statement compares it.
std::string QueryLine(const std::string& host_address) {
  std::string line = kQuery;
  line.replace(line.find('?'), 1, job::QuotedValue(host_address, '\''));
  return line;
}

// Hands each row a writer leaves out to the notes, as it is found, and
// counts it. One note is filled in again for each row, so that a run that
// skips thousands of rows does not make and free its strings every time.
class NotingSkipReporter final : public SkipReporter {
 public:
  NotingSkipReporter(job::NoteSink& notes, uint64_t* skipped) : notes_(notes), skipped_(skipped) {}
  void Skipped(const SkippedRow& row) override {
    ++*skipped_;
    note_.text = DescribeProblem(row.check);
    note_.field = row.field;
    note_.value.assign(row.value);
    note_.id = row.id;
    notes_.Take(note_);
  }

 private:
  job::NoteSink& notes_;
  uint64_t* skipped_;
  job::Note note_{job::Note::Kind::kSkippedRow, std::string()};
};

// One run of mode 2 or 3, phase by phase as the run goes: settings, lock,
// template, rows, check, commit, reload. A phase that fails sets the
// outcome and gives false; the phases after it do not run.
class ProxyRun {
 public:
  ProxyRun(int mode, const std::string& host_address, const job::RunOptions& options,
           job::NoteSink& notes)
      : deployment_(job::CurrentDeployment()),
        mode_(mode),
        host_address_(host_address),
        options_(options),
        notes_(notes),
        template_path_(InFolder(deployment_.proxy_folder, kTemplateName)),
        config_path_(InFolder(deployment_.proxy_folder, kOutputName)),
        domain_list_path_(InFolder(deployment_.proxy_folder, kDomainListName)),
        reload_pending_path_(InFolder(deployment_.proxy_folder, kReloadPendingName)),
        // Unset, db.cfg is looked up in the current folder as it always was.
        settings_path_(deployment_.proxy_folder.empty()
                           ? std::string()
                           : InFolder(deployment_.proxy_folder, kSettingsName)),
        outputs_(config_path_, domain_list_path_) {
    outcome_.mode = mode;
    outcome_.outputs = {{config_path_}, {domain_list_path_}};
    outcome_.dry_run = options.dry_run;
  }

  // A peer that fails the rows' address test would be written into every
  // block, or would make every row be skipped and the configuration empty:
  // it is refused before anything else.
  bool Settings(const std::string& peer_argument) {
    if (mode_ != 3) return true;
    FieldCheck check = PreparePeerArgument(deployment_.proxy_syntax, peer_argument, &peer_address_);
    if (check.ok()) return true;
    outcome_.result = job::RunResult::kBadPeerAddress;
    outcome_.reason = job::QuotedValue(peer_argument) + " " + DescribeProblem(check);
    return false;
  }

  // One run at a time writes the folder, from before the rows are read
  // until both outputs are in place: squid.conf and domain.list always come
  // from the same rows.
  bool Lock() {
    return job::LockOutputFolder({config_path_.c_str(), domain_list_path_.c_str()}, &run_lock_,
                                 &outcome_);
  }

  // The template comes before the database: a run that cannot make its
  // outputs has no use for the rows, and its text must be at hand before
  // the first row.
  bool Template() {
    notes_.Take(job::Note(job::Note::Kind::kQuery, QueryLine(host_address_)));
    if (job::ReadTemplateFile(template_path_, &template_text_)) return true;
    outcome_.result = job::RunResult::kTemplateUnreadable;
    return false;
  }

  // Connects, runs the query and writes the lines to the staged outputs as
  // the rows arrive. Without the rows nothing is written: an outage must
  // never replace a working proxy configuration with an empty one.
  bool Rows() {
    CAdoConnection connection;
    CAdoRecordset rows;
    if (!job::OpenMainDatabaseForRun(settings_path_, connection, rows, notes_, &outcome_,
                                     deployment_.proxy_folder)) {
      return false;
    }
    if (job::OpenQuery(rows, kQuery, {host_address_}) != 1) {
      outcome_.result = job::RunResult::kQueryFailed;
      outcome_.reason = job::DatabaseFailureReason(connection);
      return false;
    }
    if (outputs_.Begin(template_text_, kPlaceholder) != ProxyOutputs::kOk) {
      NotWritten(job::RunResult::kOutputNotWritten, config_path_, outputs_.config_refusal());
      return false;
    }
    NotingSkipReporter skips(notes_, &outcome_.rows_skipped);
    std::unique_ptr<PeerRecordWriter> writer = MakePeerRecordWriter(
        deployment_.proxy_syntax, outputs_.records(), outputs_.domains(), skips);
    if (!WalkBindings(rows, *writer)) {
      outcome_.result = job::RunResult::kQueryFailed;
      outcome_.reason = job::QueryFailureReason(connection, rows);
      return false;
    }
    writer->Finish();
    outcome_.rows_kept = outcome_.rows_read - outcome_.rows_skipped;
    outcome_.peers = writer->peers();
    return true;
  }

  // What the staged pair must pass before it replaces the one in use: the
  // proxy's check of the pair (none when ProxyCheck is empty), then the run
  // lock, asked last, just before the renames: a run whose lock file was
  // removed meanwhile may share the folder with another, and puts nothing in
  // place.
  ProxyOutputs::ConfigCheck Check() {
    return [this](const base::StagedFile& config) {
      if (!deployment_.proxy_check.empty()) {
        const bool passed = CheckProxyPair(deployment_.proxy_check, {&config, config_path_},
                                           {&outputs_.staged_domain_list(), domain_list_path_},
                                           &outcome_.check.reason);
        outcome_.check.state =
            passed ? job::StepOutcome::State::kPassed : job::StepOutcome::State::kFailed;
        if (!passed) return false;
      }
      lock_lost_ = !job::StillLocked(run_lock_, &outcome_);
      return !lock_lost_;
    };
  }

  // Puts the outputs that changed in place, squid.conf first, once the
  // shrink guard and `check` passed them; a dry run stops short of that and
  // keeps the diffs instead.
  bool Commit(const ProxyOutputs::ConfigCheck& check) {
    ProxyOutputs::CommitPlan plan;
    plan.check = check;
    plan.max_shrink_percent = options_.allow_shrink ? 100 : deployment_.max_shrink_percent;
    plan.dry_run = options_.dry_run;
    switch (outputs_.Commit(plan)) {
      case ProxyOutputs::kUnchanged:
        for (job::OutputChange& output : outcome_.outputs) {
          output.state = job::OutputChange::State::kUnchanged;
        }
        return true;
      case ProxyOutputs::kShrinkRefused:
        outcome_.result = job::RunResult::kShrinkRefused;
        outcome_.shrink = {outputs_.guarded_output(), outputs_.current_names(),
                           outputs_.gone_names(), plan.max_shrink_percent};
        return false;
      case ProxyOutputs::kShrinkUncounted:
        outcome_.result = job::RunResult::kShrinkUncounted;
        outcome_.reason = job::EscapeControlBytes(outputs_.error());
        return false;
      case ProxyOutputs::kConfigFailed:
        NotWritten(job::RunResult::kOutputNotWritten, config_path_,
                   {base::FileError::Kind::kIo, outputs_.error()});
        return false;
      case ProxyOutputs::kDomainListFailed: {
        outcome_.outputs[0].state = ChangedState(outputs_.config_changed());
        base::FileError error = outputs_.domain_list_refusal();
        if (error.kind != base::FileError::Kind::kUntrustedLink) error.text = outputs_.error();
        NotWritten(job::RunResult::kDomainListNotWritten, domain_list_path_, error);
        return false;
      }
      case ProxyOutputs::kCheckRefused:
        if (lock_lost_) return false;  // the outcome says so already
        outcome_.result = job::RunResult::kCheckFailed;
        outcome_.reason = outcome_.check.reason;
        return false;
      case ProxyOutputs::kOk:
        break;
    }
    outcome_.outputs[0].state = ChangedState(outputs_.config_changed());
    outcome_.outputs[1].state = ChangedState(outputs_.domain_list_changed());
    if (options_.dry_run) {
      if (outputs_.config_changed() &&
          !StagedDiff(outputs_.staged_config(), config_path_, &outcome_.outputs[0].diff)) {
        return false;
      }
      if (outputs_.domain_list_changed() &&
          !StagedDiff(outputs_.staged_domain_list(), domain_list_path_,
                      &outcome_.outputs[1].diff)) {
        return false;
      }
    }
    return true;
  }

  // Tells the proxy to load what was put in place. A failure here does not
  // undo the outputs: the run's word stays OK. Only a change reaches the
  // proxy: with both outputs as they were nothing runs, unless an earlier
  // run's reload failed (its marker is there): the files in place may then
  // never have been loaded, and are reloaded now. They passed the check when
  // they were put in place, and are the same bytes, so it is not run again.
  // The marker goes once a reload succeeds, and comes when one fails after a
  // change. A dry run reloads nothing and leaves the marker; it only tells
  // of it.
  void Reload() {
    if (deployment_.proxy_reload.empty()) return;
    const bool pending = base::MarkerExists(reload_pending_path_);
    if (options_.dry_run) {
      if (pending) outcome_.reload_pending = reload_pending_path_;
      return;
    }
    bool replaced = false;
    for (const job::OutputChange& output : outcome_.outputs) {
      replaced |= output.state == job::OutputChange::State::kReplaced;
    }
    if (!replaced && !pending) return;
    const bool reloaded = RunProxyReload(deployment_.proxy_reload, &outcome_.reload.reason);
    outcome_.reload.state =
        reloaded ? job::StepOutcome::State::kPassed : job::StepOutcome::State::kFailed;
    std::string error;
    if (reloaded) {
      // A marker that cannot be removed costs one more reload, no more.
      base::RemoveMarker(reload_pending_path_, &error);
      return;
    }
    if (base::CreateMarker(reload_pending_path_, kReloadPendingText, &error)) {
      outcome_.reload_pending = reload_pending_path_;
    } else {
      // The next run cannot know to reload: the operator must.
      outcome_.reload.reason +=
          "; the next run will not retry it (" + job::EscapeControlBytes(error) + ")";
    }
  }

  job::Outcome TakeOutcome() { return std::move(outcome_); }

 private:
  // What became of an output that was (or, in a dry run, would be) put in
  // place when `changed`.
  job::OutputChange::State ChangedState(bool changed) const {
    if (!changed) return job::OutputChange::State::kUnchanged;
    return options_.dry_run ? job::OutputChange::State::kWouldReplace
                            : job::OutputChange::State::kReplaced;
  }

  // The diff of a staged output against the file it would replace, read
  // from the staged file in pieces (or from the bytes held for a write in
  // place), never both versions whole. A staged file that cannot be read
  // back fails the run as a write would: the dry run cannot tell what the
  // run would change.
  bool StagedDiff(const base::StagedFile& staged, const std::string& path, std::string* diff) {
    if (staged.staged_path().empty()) {
      *diff = job::DiffWithCurrentFile(path, staged.held_bytes());
      return true;
    }
    std::string error;
    if (job::DiffFileWithCurrentFile(path, staged.staged_path(), diff, &error)) return true;
    for (job::OutputChange& output : outcome_.outputs) {
      output.state = job::OutputChange::State::kUntouched;
    }
    NotWritten(job::RunResult::kOutputNotWritten, path, {base::FileError::Kind::kIo, error});
    return false;
  }

  // The output at `path` was not written; a refusal (an untrusted link)
  // keeps its own reason.
  void NotWritten(job::RunResult result, const std::string& path, const base::FileError& error) {
    outcome_.result = result;
    outcome_.output_refused = error.kind == base::FileError::Kind::kUntrustedLink;
    outcome_.reason = outcome_.output_refused ? job::EscapeControlBytes(error.text)
                                              : job::WriteFailureReason(path, error.text);
  }

  // Hands every row to `writer`. False when the walk failed part-way, or a
  // column is missing (what was written is then not to be used).
  bool WalkBindings(CAdoRecordset& rows, PeerRecordWriter& writer) {
    const bool wide = writer.WantsUnicodeDomain();
    const bool ranks_ids = writer.WantsBindingId();
    // Read for every writer while the result has it: a row left out is
    // reported with its id.
    bool id_column = true;  // until the result shows it has none
    job::RowId row_id;      // as read, for the report of a row left out
    std::string& id_text = row_id.text;
    std::string address, domain;
    std::u16string domain_wide;
    // Each name is looked up once, not on every row.
    const CAdoRecordset::FieldKey id_key = rows.KeyOf(kIdField);
    const CAdoRecordset::FieldKey address_key = rows.KeyOf(kAddressField);
    const CAdoRecordset::FieldKey domain_key = rows.KeyOf(kDomainField);
    job::RowWalk walk(rows);
    for (; walk.OnRow(); walk.Next()) {
      BindingId id;
      if (id_column) {
        // An integer column's value comes as its number, the same one its
        // text would parse to; any other value (a real, a decimal, a text)
        // goes through its text, which spells the number it is.
        int64_t number = 0;
        bool is_number = false;
        const CAdoRecordset::FieldRead read =
            rows.ReadOptionalFieldNumber(id_key, &number, &is_number, id_text);
        id_column = read != CAdoRecordset::FieldRead::kNoSuchField;
        if (read == CAdoRecordset::FieldRead::kRead && is_number) {
          id.state = BindingId::State::kNumber;
          id.value = IdValue::OfInteger(number);
          row_id.state = job::RowId::State::kNumber;
          row_id.number = number;
        } else if (read == CAdoRecordset::FieldRead::kRead) {
          id = ParseBindingId(id_text);
          // NULL reads as the empty text.
          row_id.state = id_text.empty() ? job::RowId::State::kNull : job::RowId::State::kText;
        } else if (id_column) {
          // A value that cannot be read is no number: it ranks after every
          // row that has one, never as 0.
          id.state = BindingId::State::kNotANumber;
          row_id.state = job::RowId::State::kUnreadable;
        } else {
          row_id.state = job::RowId::State::kNoColumn;
        }
        if (!ranks_ids) id = BindingId();
      }
      // A field that cannot be read counts as empty for its row only. Texts
      // are read whole, so that a NUL inside one is refused by the writer
      // instead of cutting the value short.
      if (mode_ != 3 && rows.GetFieldWholeText(address_key, address) != 1) address.clear();
      if (wide) {
        if (rows.GetFieldWideText(domain_key, domain_wide) != 1) domain_wide.clear();
      } else if (rows.GetFieldWholeText(domain_key, domain) != 1) {
        domain.clear();
      }
      // A column the result lacks ends the walk before its empty value is used.
      if (!rows.MissingField().empty()) break;
      ++outcome_.rows_read;
      writer.Add({mode_ == 3 ? std::string_view(peer_address_) : std::string_view(address), domain,
                  domain_wide, id, &row_id});
    }
    // The rows a writer still holds are reported whether or not the walk
    // ended well.
    writer.Flush();
    return walk.Completed();
  }

  const job::Deployment& deployment_;
  const int mode_;
  const std::string& host_address_;
  const job::RunOptions options_;
  job::NoteSink& notes_;
  const std::string template_path_;
  const std::string config_path_;
  const std::string domain_list_path_;
  const std::string reload_pending_path_;
  const std::string settings_path_;  // empty: db.cfg of the current folder
  std::string peer_address_;
  base::RunLock run_lock_;
  bool lock_lost_ = false;  // the check found the run lock lost
  std::string template_text_;
  ProxyOutputs outputs_;  // after the paths and template_text_, which it uses
  job::Outcome outcome_;
};

}  // namespace

job::Outcome GenerateProxyConfig(int mode, const std::string& host_address,
                                 const std::string& peer_argument, job::NoteSink& notes,
                                 const job::RunOptions& options) {
  ProxyRun run(mode, host_address, options, notes);
  if (run.Settings(peer_argument) && run.Lock() && run.Template() && run.Rows() &&
      run.Commit(run.Check())) {
    run.Reload();
  }
  return run.TakeOutcome();
}

}  // namespace proxy
