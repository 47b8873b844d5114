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
#include "os/files/regular_file.h"
#include "os/files/safe_file.h"
#include "os/process/run_lock.h"
#include "os/process/test_hook.h"
#include "os/system/freed_memory.h"
#include "os/system/system_paths.h"
#include "proxy/hosts_form.h"
#include "proxy/peer_records.h"
#include "proxy/proxy_outputs.h"
#include "proxy/text_sink.h"
#include "squid/kept_pair.h"
#include "squid/proxy_check.h"
#include "squid/proxy_check_whole.h"

namespace proxy {

namespace {

// The host address is bound to the "?", never pasted into the statement.
constexpr char kQuery[] =
    "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=? "
    "order by vpsbindPrivateIP asc";

constexpr char kTemplateName[] = "squid.conf.template";
constexpr char kOutputName[] = "squid.conf";
constexpr char kDomainListName[] = "domain.list";
// The hosts_file form's third output, the proxy's hosts_file.
constexpr char kHostsName[] = "domain.hosts";
constexpr char kSettingsName[] = "db.cfg";
constexpr char kPlaceholder[] = "${recordliststr}";
// Left in the output folder while the outputs in place may not have reached
// the proxy: it is made before the first output is renamed and removed only
// once the reload (and the verify, when set) succeeded, so a run that fails
// or is killed anywhere in between leaves the next run reloading, even when
// nothing changed then.
constexpr char kReloadPendingName[] = ".hostcfg.reload-pending";
constexpr char kReloadPendingText[] =
    "the outputs were replaced and the proxy has not been seen loading them; the next run "
    "reloads\n";
// The last pair the proxy was seen serving (squid/kept_pair.h), for the
// rollback of a reload that fails when ProxyVerify is set. Its name does not
// end in ".conf", and it starts with a dot, so no include of the folder reads
// it.
constexpr char kKeptPairName[] = ".hostcfg.last-good";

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
        hosts_form_(deployment_.proxy_syntax == job::ProxySyntax::kHostsFile),
        hosts_path_(InFolder(deployment_.proxy_folder, kHostsName)),
        reload_pending_path_(InFolder(deployment_.proxy_folder, kReloadPendingName)),
        kept_pair_path_(InFolder(deployment_.proxy_folder, kKeptPairName)),
        // Unset, db.cfg is looked up in the current folder as it always was.
        settings_path_(deployment_.proxy_folder.empty()
                           ? std::string()
                           : InFolder(deployment_.proxy_folder, kSettingsName)),
        outputs_(config_path_, domain_list_path_, hosts_form_ ? hosts_path_ : std::string()) {
    outcome_.mode = mode;
    // In the order they are put in place.
    if (hosts_form_) {
      outcome_.outputs = {{hosts_path_}, {config_path_}, {domain_list_path_}};
      config_output_ = 1;
    } else {
      outcome_.outputs = {{config_path_}, {domain_list_path_}};
    }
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
    if (hosts_form_) {
      return job::LockOutputFolder(
          {config_path_.c_str(), domain_list_path_.c_str(), hosts_path_.c_str()}, &run_lock_,
          &outcome_);
    }
    return job::LockOutputFolder({config_path_.c_str(), domain_list_path_.c_str()}, &run_lock_,
                                 &outcome_);
  }

  // The template comes before the database: a run that cannot make its
  // outputs has no use for the rows, and its text must be at hand before
  // the first row.
  bool Template() {
    notes_.Take(job::Note(job::Note::Kind::kQuery, QueryLine(host_address_)));
    if (!job::ReadTemplateFile(template_path_, &template_text_)) {
      outcome_.result = job::RunResult::kTemplateUnreadable;
      return false;
    }
    return !hosts_form_ || HostsFormFits();
  }

  // The hosts_file form writes the proxy's hosts_file line and its rules of
  // forwarding direct itself: a template line that sets one of them would
  // fight it, and the path of domain.hosts must reach the proxy whole, as
  // the one path it is. Either refuses the run before anything is written.
  bool HostsFormFits() {
    std::string problem;
    // Without a current folder (removed under the run) a relative path
    // stays relative, and is refused as such.
    std::string current;
    if (!base::CurrentFolder(&current)) current.clear();
    hosts_line_path_ = current.empty() ? hosts_path_ : AbsolutePathOf(hosts_path_, current);
    const std::string why = HostsFilePathProblem(hosts_line_path_);
    if (!why.empty()) {
      problem = job::EscapeControlBytes(hosts_line_path_) + " " + why +
                ", which the hosts_file line of squid.conf cannot hold (ProxySyntax=hosts_file)";
    }
    const TemplateConflict conflict = FindTemplateConflict(template_text_);
    if (problem.empty() && conflict.line > 0) {
      problem = job::EscapeControlBytes(template_path_) + " line " + std::to_string(conflict.line) +
                " sets " + conflict.directive +
                ", which the record lines of ProxySyntax=hosts_file set themselves; remove it";
    }
    if (problem.empty()) return true;
    outcome_.result = job::RunResult::kOutputNotWritten;
    outcome_.reason = problem;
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
    switch (outputs_.Begin(template_text_, kPlaceholder)) {
      case ProxyOutputs::kOk:
        break;
      case ProxyOutputs::kHostsFailed:
        NotWritten(job::RunResult::kOutputNotWritten, hosts_path_, outputs_.hosts_refusal());
        return false;
      default:
        NotWritten(job::RunResult::kOutputNotWritten, config_path_, outputs_.config_refusal());
        return false;
    }
    NotingSkipReporter skips(notes_, &outcome_.rows_skipped);
    // The writer's tables, then the steps after it (the settling, the
    // proxy's order, the shrink guard), each free large blocks just before
    // the next asks for as much: kept by the process, the same pages serve
    // them all instead of coming fresh from the system each time.
    base::HoldFreedMemory();
    std::unique_ptr<PeerRecordWriter> writer =
        MakePeerRecordWriter(deployment_.proxy_syntax, outputs_.records(), outputs_.domains(),
                             skips, &outputs_.hosts(), hosts_line_path_);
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
  // proxy's check of the pair, or of the whole configuration the proxy loads
  // with the pair in it (none when ProxyCheck is empty), then the run lock,
  // asked last, just before the renames: a run whose lock file was removed
  // meanwhile may share the folder with another, and puts nothing in place.
  ProxyOutputs::ConfigCheck Check() {
    return [this](const base::StagedFile& config) {
      if (!deployment_.proxy_check.empty()) {
        const CheckedOutput staged_config{&config, config_path_};
        const CheckedOutput staged_list{&outputs_.staged_domain_list(), domain_list_path_};
        const bool passed =
            deployment_.proxy_check_config.empty()
                ? CheckProxyPair(deployment_.proxy_check, staged_config, staged_list,
                                 &outcome_.check.reason)
                : CheckWholeConfig(deployment_.proxy_check, deployment_.proxy_check_config,
                                   staged_config, staged_list, &outcome_.check.reason);
        outcome_.check.state =
            passed ? job::StepOutcome::State::kPassed : job::StepOutcome::State::kFailed;
        if (!passed) return false;
      }
      lock_lost_ = !job::StillLocked(run_lock_, &outcome_);
      if (lock_lost_) return false;
      if (!options_.dry_run) BeforeRenames();
      return true;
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
    const ProxyOutputs::Result result = outputs_.Commit(plan);
    switch (result) {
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
      case ProxyOutputs::kHostsFailed:
      case ProxyOutputs::kConfigFailed: {
        // Nothing was renamed but perhaps domain.hosts: a marker this run
        // made has nothing to tell unless it was.
        if (outputs_.hosts_replaced()) {
          outcome_.outputs[0].state = job::OutputChange::State::kReplaced;
        } else if (marker_made_ && !PendingBefore()) {
          std::string ignored;
          base::RemoveMarker(reload_pending_path_, &ignored);
        }
        const bool hosts = result == ProxyOutputs::kHostsFailed;
        NotWritten(job::RunResult::kOutputNotWritten, hosts ? hosts_path_ : config_path_,
                   {base::FileError::Kind::kIo, outputs_.error()});
        return false;
      }
      case ProxyOutputs::kDomainListFailed: {
        SetHostsState();
        outcome_.outputs[config_output_].state = ChangedState(outputs_.config_changed());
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
    SetHostsState();
    job::OutputChange& config = outcome_.outputs[config_output_];
    job::OutputChange& list = outcome_.outputs[config_output_ + 1];
    config.state = ChangedState(outputs_.config_changed());
    list.state = ChangedState(outputs_.domain_list_changed());
    if (options_.dry_run) {
      if (hosts_form_ && outputs_.hosts_changed() &&
          !StagedDiff(outputs_.staged_hosts(), hosts_path_, &outcome_.outputs[0].diff)) {
        return false;
      }
      if (outputs_.config_changed() &&
          !StagedDiff(outputs_.staged_config(), config_path_, &config.diff)) {
        return false;
      }
      if (outputs_.domain_list_changed() &&
          !StagedDiff(outputs_.staged_domain_list(), domain_list_path_, &list.diff)) {
        return false;
      }
    }
    return true;
  }

  // domain.hosts, in the hosts_file form: put in place (or, in a dry run,
  // to be) when it changed.
  void SetHostsState() {
    if (hosts_form_) outcome_.outputs[0].state = ChangedState(outputs_.hosts_changed());
  }

  // Tells the proxy to load what was put in place, and with ProxyVerify
  // asks whether it serves it. A failure here does not undo the run's word:
  // the outputs are in place. Only a change reaches the proxy: with both
  // outputs as they were nothing runs, unless the marker is there (an
  // earlier run's reload failed, or the run was killed before its reload
  // ended): the files in place may then never have been loaded, and are
  // reloaded now. They passed the check when they were put in place, and are
  // the same bytes, so it is not run again. A dry run reloads nothing and
  // leaves the marker; it only tells of it.
  void Reload() {
    if (deployment_.proxy_reload.empty()) return;
    if (options_.dry_run) {
      if (PendingBefore()) outcome_.reload_pending = reload_pending_path_;
      return;
    }
    bool replaced = false;
    for (const job::OutputChange& output : outcome_.outputs) {
      replaced |= output.state == job::OutputChange::State::kReplaced;
    }
    if (!replaced && !PendingBefore()) return;
    base::KillPointForTests("before-reload");
    // A run with nothing replaced has made no marker, but must leave one
    // should it fail.
    if (!marker_made_) MakeMarker();
    std::string why;
    const Served served = ReloadAndVerify(&why);
    if (served == Served::kYes) {
      outcome_.reload.state = job::StepOutcome::State::kPassed;
      Loaded("the run verified at " + TimeNowText());
      return;
    }
    outcome_.reload.state = job::StepOutcome::State::kFailed;
    if (deployment_.proxy_verify.empty() || !RollBack(why, served == Served::kDown)) {
      if (served == Served::kDown) {
        outcome_.proxy_down = why + "; the outputs in place wait for its next start";
      } else {
        outcome_.reload.reason = why;
      }
    }
    if (!loaded_) LeaveMarker();
  }

  job::Outcome TakeOutcome() { return std::move(outcome_); }

 private:
  enum class Served { kYes, kNo, kDown };

  // Whether the marker was there before this run made one, looked at once.
  // One that is not a regular file still counts, and is told: a folder, which
  // the tool never removes, keeps every run reloading. A link of the name is
  // a marker like a file (it is removed as a name, never followed).
  bool PendingBefore() {
    if (!marker_looked_at_) {
      marker_looked_at_ = true;
      std::string what;
      const base::MarkerKind kind = base::InspectMarker(reload_pending_path_, &what);
      pending_before_ = kind != base::MarkerKind::kNone;
      if (kind == base::MarkerKind::kOther && what != "a symbolic link") {
        std::string text =
            job::EscapeControlBytes(reload_pending_path_) + " is " + what + ", not a regular file";
        if (what == "a directory") text += ", which the tool does not remove";
        notes_.Take(job::Note(job::Note::Kind::kOddReloadMarker, text));
      }
    }
    return pending_before_;
  }

  // Just before the first rename: the marker, so that no reload is lost
  // however the run ends from here on, and (with ProxyVerify) a pair to go
  // back to when there is none yet: the one in place before the run.
  void BeforeRenames() {
    if (deployment_.proxy_reload.empty()) return;
    PendingBefore();
    if (!deployment_.proxy_verify.empty()) {
      std::string error;
      if (!KeptPairExists(kept_pair_path_)) {
        // A first run, with no squid.conf yet, has nothing to keep.
        KeepPair(kept_pair_path_, config_path_, domain_list_path_,
                 "the pair in place before the run of " + TimeNowText() + " (never verified)",
                 &error, KeptHostsPath());
      }
    }
    MakeMarker();
    base::KillPointForTests("before-rename");
  }

  void MakeMarker() {
    marker_made_ = base::CreateMarker(reload_pending_path_, kReloadPendingText, &marker_error_);
  }

  // The reload, then the verify when it is set (also after a failed reload:
  // it tells whether the proxy runs at all). The reason of the first failure
  // goes to `why`.
  Served ReloadAndVerify(std::string* why) {
    MarkReloadStart();
    const bool reloaded = RunProxyReload(deployment_.proxy_reload, why);
    if (deployment_.proxy_verify.empty()) return reloaded ? Served::kYes : Served::kNo;
    std::string verify_why;
    const VerifyResult verified = RunProxyVerify(deployment_.proxy_verify, reloaded, &verify_why);
    outcome_.verify.state = verified == VerifyResult::kServing ? job::StepOutcome::State::kPassed
                                                               : job::StepOutcome::State::kFailed;
    outcome_.verify.reason = verify_why;
    if (verified == VerifyResult::kProxyDown) {
      *why = reloaded ? verify_why : *why + "; " + verify_why;
      return Served::kDown;
    }
    if (!reloaded) return Served::kNo;
    if (verified == VerifyResult::kServing) return Served::kYes;
    *why = verify_why;
    return Served::kNo;
  }

  // The proxy serves what is in place: the marker goes, and (with
  // ProxyVerify) the pair is kept as the last good one, of `when`.
  void Loaded(const std::string& when) {
    loaded_ = true;
    std::string error;
    // A marker that cannot be removed costs one more reload, no more.
    base::RemoveMarker(reload_pending_path_, &error);
    if (!deployment_.proxy_verify.empty() && !when.empty()) {
      KeepPair(kept_pair_path_, config_path_, domain_list_path_, when, &error, KeptHostsPath());
    }
  }

  // Puts the last verified pair back after `why` and, unless the proxy is
  // down, reloads and verifies it. False when there is no pair to put back
  // (or it is the one in place already, or it cannot be put back): the
  // caller reports the failure as it stands.
  bool RollBack(const std::string& why, bool down) {
    KeptPair kept;
    std::string error;
    const KeptPairRead read = ReadKeptPair(kept_pair_path_, &kept, &error);
    // domain.hosts goes back whenever the pair kept it, whatever the form
    // now: the squid.conf put back may name it.
    if (read != KeptPairRead::kOk ||
        PairInPlace(kept, config_path_, domain_list_path_, hosts_path_)) {
      return false;
    }
    if (!PutBackPair(kept, config_path_, domain_list_path_, &error, hosts_path_)) {
      outcome_.reload.reason = why + "; the last good pair could not be put back (" +
                               job::EscapeControlBytes(error) + ")";
      return true;
    }
    outcome_.rolled_back = why + "; the outputs in place are those of " + kept.when;
    if (down) {
      outcome_.proxy_down =
          "the proxy is not running; the outputs in place wait for its next start";
      return true;
    }
    std::string again;
    const Served served = ReloadAndVerify(&again);
    if (served == Served::kYes) {
      Loaded(std::string());
    } else if (served == Served::kDown) {
      outcome_.proxy_down = again + "; the outputs in place wait for its next start";
    } else {
      outcome_.reload.reason = again;
    }
    return true;
  }

  // The domain.hosts a kept pair holds: the hosts_file form's, and, in the
  // other forms, a file of that name, which a squid.conf of that form in place
  // may name (an earlier run of it). A pair kept without it would put such a
  // squid.conf back beside whatever domain.hosts a later run of that form
  // wrote, or count it in place with the wrong one. Where there is none the
  // other forms keep their pairs as they always have.
  std::string KeptHostsPath() const {
    if (hosts_form_ || base::KindOfPath(hosts_path_) == base::PathKind::kRegularFile) {
      return hosts_path_;
    }
    return std::string();
  }

  // The reload did not end well: the marker stays for the next run, which
  // reloads, changed or not.
  void LeaveMarker() {
    if (base::InspectMarker(reload_pending_path_) != base::MarkerKind::kNone) {
      outcome_.reload_pending = reload_pending_path_;
      return;
    }
    if (marker_error_.empty()) MakeMarker();
    if (marker_made_) {
      outcome_.reload_pending = reload_pending_path_;
      return;
    }
    // The next run cannot know to reload: the operator must.
    std::string& reason = !outcome_.reload.reason.empty() ? outcome_.reload.reason
                          : !outcome_.proxy_down.empty()  ? outcome_.proxy_down
                                                          : outcome_.rolled_back;
    reason += "; the next run will not retry it (" + job::EscapeControlBytes(marker_error_) + ")";
  }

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
    const bool utf8 = wide && writer.WantsUtf8Domain();
    std::string_view domain_utf8;
    bool domain_is_utf8 = false;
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
        // Only a writer that ranks ids gets them; the others keep the
        // default, and no text is parsed for them.
        if (read == CAdoRecordset::FieldRead::kRead && is_number) {
          if (ranks_ids) {
            id.state = BindingId::State::kNumber;
            id.value = IdValue::OfInteger(number);
          }
          row_id.state = job::RowId::State::kNumber;
          row_id.number = number;
        } else if (read == CAdoRecordset::FieldRead::kRead) {
          if (ranks_ids) id = ParseBindingId(id_text);
          // NULL reads as the empty text.
          row_id.state = id_text.empty() ? job::RowId::State::kNull : job::RowId::State::kText;
        } else if (id_column) {
          // A value that cannot be read is no number: it ranks after every
          // row that has one, never as 0.
          if (ranks_ids) id.state = BindingId::State::kNotANumber;
          row_id.state = job::RowId::State::kUnreadable;
        } else {
          row_id.state = job::RowId::State::kNoColumn;
        }
      }
      // A field that cannot be read counts as empty for its row only. Texts
      // are read whole, so that a NUL inside one is refused by the writer
      // instead of cutting the value short.
      if (mode_ != 3 && rows.GetFieldWholeText(address_key, address) != 1) address.clear();
      if (utf8) {
        if (rows.GetFieldUnicodeText(domain_key, &domain_utf8, &domain_is_utf8, domain_wide) != 1) {
          domain_is_utf8 = false;
          domain_wide.clear();
        }
      } else if (wide) {
        if (rows.GetFieldWideText(domain_key, domain_wide) != 1) domain_wide.clear();
      } else if (rows.GetFieldWholeText(domain_key, domain) != 1) {
        domain.clear();
      }
      // A column the result lacks ends the walk before its empty value is used.
      if (!rows.MissingField().empty()) break;
      ++outcome_.rows_read;
      writer.Add({mode_ == 3 ? std::string_view(peer_address_) : std::string_view(address), domain,
                  domain_wide, id, &row_id, domain_utf8, domain_is_utf8});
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
  const bool hosts_form_;         // ProxySyntax=hosts_file: domain.hosts is an output
  const std::string hosts_path_;  // domain.hosts, as the run writes it
  std::string hosts_line_path_;   // the same, absolute, as squid.conf names it
  size_t config_output_ = 0;      // squid.conf's place in outcome_.outputs; domain.list's next
  const std::string reload_pending_path_;
  const std::string kept_pair_path_;
  bool loaded_ = false;  // the proxy was seen serving what is in place
  bool marker_looked_at_ = false;
  bool pending_before_ = false;      // the marker was there before this run
  bool marker_made_ = false;         // this run made the marker, or found it there
  std::string marker_error_;         // why the marker could not be made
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
