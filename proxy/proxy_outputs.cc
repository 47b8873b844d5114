#include "proxy/proxy_outputs.h"

#include <algorithm>
#include <utility>

#include "job/template_render.h"
#include "job/unified_diff.h"
#include "os/files/regular_file.h"
#include "os/process/test_hook.h"
#include "os/system/system_paths.h"

namespace proxy {

ProxyOutputs::ProxyOutputs(std::string config_path, std::string domain_list_path,
                           std::string hosts_path)
    : config_path_(std::move(config_path)),
      domain_list_path_(std::move(domain_list_path)),
      hosts_path_(std::move(hosts_path)) {}

// The staged files remove themselves unless they were committed.
ProxyOutputs::~ProxyOutputs() = default;

ProxyOutputs::Result ProxyOutputs::Begin(std::string_view template_text,
                                         std::string_view placeholder) {
  pieces_ = job::SplitAtPlaceholder(template_text, placeholder);
  if (!config_.Open(config_path_, &config_refusal_)) {
    error_ = config_refusal_.text;
    return kConfigFailed;
  }
  if (!hosts_path_.empty()) {
    // squid.conf names it: without it, nothing is to be written.
    if (!hosts_.Open(hosts_path_, &hosts_refusal_)) {
      error_ = hosts_refusal_.text;
      config_.Abort();
      return kHostsFailed;
    }
    hosts_file_sink_ = std::make_unique<StagedFileSink>(&hosts_);
    hosts_sink_ = hosts_file_sink_.get();
  }
  config_sink_ = std::make_unique<StagedFileSink>(&config_);
  config_sink_->Append(pieces_[0]);
  records_offset_ = config_sink_->size();
  if (pieces_.size() > 1) records_ = config_sink_.get();
  domain_list_open_ = domain_list_.Open(domain_list_path_, &domain_list_refusal_);
  if (domain_list_open_) {
    domain_list_sink_ = std::make_unique<StagedFileSink>(&domain_list_);
    domain_sink_ = domain_list_sink_.get();
  } else {
    error_ = domain_list_refusal_.text;
  }
  return kOk;
}

bool ProxyOutputs::FinishConfig() {
  const uint64_t length = config_sink_->size() - records_offset_;
  for (size_t i = 1; i < pieces_.size(); ++i) {
    if (i > 1) {
      // The copy reads back what the file holds, so the buffer goes first.
      config_sink_->Flush();
      config_.WriteCopy(records_offset_, length);
    }
    config_sink_->Append(pieces_[i]);
  }
  config_sink_->Flush();
  // Any failed write above is kept by the staged file and reported here.
  return config_.Finish(&error_);
}

ProxyOutputs::Result ProxyOutputs::Commit(const ConfigCheck& check) {
  CommitPlan plan;
  plan.check = check;
  return Commit(plan);
}

ProxyOutputs::Result ProxyOutputs::Commit(const CommitPlan& plan) {
  Result result = CommitBoth(plan);
  // What could not be put in place, or need not be, is removed at once, not
  // left to the end of the run; a dry run keeps what it staged to show it.
  if (result != kOk || !plan.dry_run) {
    hosts_.Abort();
    config_.Abort();
    domain_list_.Abort();
  }
  return result;
}

ProxyOutputs::Result ProxyOutputs::CommitBoth(const CommitPlan& plan) {
  // What a dry run stages is only looked at: its sync would cost the run
  // the disk's time and buy nothing.
  if (plan.dry_run) {
    hosts_.SkipSyncAtFinish();
    config_.SkipSyncAtFinish();
    domain_list_.SkipSyncAtFinish();
  }
  if (hosts_file_sink_ != nullptr) {
    hosts_file_sink_->Flush();
    if (!hosts_.Finish(&error_)) return kHostsFailed;
    hosts_changed_ = !hosts_.unchanged();
  }
  if (config_sink_ == nullptr || !FinishConfig()) return kConfigFailed;
  bool domains_ready = false;
  if (domain_list_open_) {
    domain_list_sink_->Flush();
    domains_ready = domain_list_.Finish(&error_);
  }
  config_changed_ = !config_.unchanged();
  // A domain.list that could not be staged counts as changed: the failure
  // is to be reported, not hidden behind an unchanged squid.conf.
  domain_list_changed_ = !domains_ready || !domain_list_.unchanged();
  if (!config_changed_ && !domain_list_changed_ && !hosts_changed_) return kUnchanged;

  if (plan.max_shrink_percent < 100) {
    const Result guarded = Guard(plan.max_shrink_percent, domains_ready);
    if (guarded != kOk) return guarded;
  }
  if (plan.check && !plan.check(config_)) return kCheckRefused;
  if (plan.dry_run) return domains_ready ? kOk : kDomainListFailed;
  return RenameChanged();
}

namespace {

// The names of a staged output as it stands, from byte `begin` to `end`: in
// its temporary file, or held for a write in place.
NameSource StagedNames(const base::StagedFile& staged, NameForm form, const std::string& folder,
                       uint64_t begin = 0, uint64_t end = UINT64_MAX) {
  if (!staged.staged_path().empty()) {
    return NameSource::File(form, staged.staged_path(), folder, begin, end);
  }
  const std::string_view held = staged.held_bytes();
  begin = std::min<uint64_t>(begin, held.size());
  end = std::min<uint64_t>(end, held.size());
  return NameSource::Text(form, held.substr(begin, end - begin), folder);
}

}  // namespace

// The names the proxy serves now come from domain.list where it is a regular
// file, else from squid.conf; the new version of the same output is read the
// same way. An output that comes out the same keeps every name, and is not
// read. The lines the two versions share at their start and end keep their
// names: only the names of the lines between are held and looked for. Where
// the new domain.list could not be staged, the new squid.conf's names stand
// in for it (the run then fails after squid.conf is in place, and what
// squid.conf binds must not lose more than the guard allows either).
ProxyOutputs::Result ProxyOutputs::Guard(int max_shrink_percent, bool domains_ready) {
  const bool from_list = base::KindOfPath(domain_list_path_) == base::PathKind::kRegularFile;
  if (from_list ? !domain_list_changed_ : !config_changed_) return kOk;
  const std::string folder = base::FolderOfPath(config_path_);
  guarded_output_ = from_list ? domain_list_path_ : config_path_;
  const NameForm form = from_list ? NameForm::kList : NameForm::kConfig;
  bool counted = false;
  if (from_list && !domains_ready) {
    counted = CountGoneNames(NameSource::File(form, guarded_output_, folder), {},
                             StagedNames(config_, NameForm::kConfig, folder), &current_names_,
                             &gone_names_, &error_);
  } else {
    const base::StagedFile& fresh = from_list ? domain_list_ : config_;
    job::SharedLines shared;
    const bool found =
        fresh.staged_path().empty()
            ? job::FindSharedLinesWithText(guarded_output_, fresh.held_bytes(), &shared)
            : job::FindSharedLines(guarded_output_, fresh.staged_path(), &shared);
    if (!found) {
      error_ = "cannot read " + guarded_output_ + " through";
      return kShrinkUncounted;
    }
    const uint64_t old_tail = shared.old_size - shared.suffix_bytes;
    const uint64_t new_tail = shared.new_size - shared.suffix_bytes;
    counted = CountGoneNames(
        NameSource::File(form, guarded_output_, folder, shared.prefix_bytes, old_tail),
        {NameSource::File(form, guarded_output_, folder, 0, shared.prefix_bytes),
         NameSource::File(form, guarded_output_, folder, old_tail, shared.old_size)},
        StagedNames(fresh, form, folder, shared.prefix_bytes, new_tail), &current_names_,
        &gone_names_, &error_);
  }
  if (!counted) return kShrinkUncounted;
  return ShrinkRefused(current_names_, gone_names_, max_shrink_percent) ? kShrinkRefused : kOk;
}

// Every file was synced by Finish before any rename, so whichever renames a
// crash lets through, each name holds a whole file, old or new. The folder
// is synced once, after the renames, and only then is the run reported: a
// reported run survives a crash with every new name, as it did with a sync
// after each rename, for fewer fsyncs. The outputs may lie in different
// folders (links are followed): each folder is synced. domain.hosts goes
// first, so that the squid.conf that names its new names never stands
// beside the old ones.
ProxyOutputs::Result ProxyOutputs::RenameChanged() {
  const auto deferred = base::StagedFile::FolderSync::kByCaller;
  std::vector<std::string> renamed_in;
  Result result = kOk;
  if (hosts_changed_) {
    if (!hosts_.Commit(&error_, deferred)) return kHostsFailed;
    hosts_replaced_ = true;
    renamed_in.push_back(hosts_.target());
    base::KillPointForTests("after-hosts-rename");
  }
  if (config_changed_) {
    if (config_.Commit(&error_, deferred)) {
      renamed_in.push_back(config_.target());
      base::KillPointForTests("between-renames");
    } else {
      // domain.list stays as it was; a domain.hosts put in place is synced.
      result = kConfigFailed;
    }
  }
  if (domain_list_changed_ && result == kOk) {
    if (domain_list_open_ && domain_list_.Commit(&error_, deferred)) {
      renamed_in.push_back(domain_list_.target());
    } else {
      result = kDomainListFailed;
    }
  }
  std::string sync_error;
  for (size_t i = 0; i < renamed_in.size(); ++i) {
    const std::string folder = base::FolderOfPath(renamed_in[i]);
    if (i > 0 && folder == base::FolderOfPath(renamed_in[0])) continue;
    if (!base::StagedFile::SyncFolderOf(renamed_in[i], &sync_error) && result == kOk) {
      // The new files are in place, but may not survive a crash: reported
      // as the failure it is.
      error_ = sync_error;
      result = kConfigFailed;
    }
  }
  return result;
}

}  // namespace proxy
