#include "proxy/proxy_outputs.h"

#include <utility>

#include "job/template_render.h"
#include "os/process/test_hook.h"
#include "os/system/system_paths.h"

namespace proxy {

ProxyOutputs::ProxyOutputs(std::string config_path, std::string domain_list_path)
    : config_path_(std::move(config_path)), domain_list_path_(std::move(domain_list_path)) {}

// The staged files remove themselves unless they were committed.
ProxyOutputs::~ProxyOutputs() = default;

ProxyOutputs::Result ProxyOutputs::Begin(std::string_view template_text,
                                         std::string_view placeholder) {
  pieces_ = job::SplitAtPlaceholder(template_text, placeholder);
  if (!config_.Open(config_path_, &config_refusal_)) {
    error_ = config_refusal_.text;
    return kConfigFailed;
  }
  config_sink_ = std::make_unique<StagedFileSink>(&config_);
  config_sink_->Append(pieces_[0]);
  records_offset_ = config_sink_->size();
  if (pieces_.size() > 1) records_ = config_sink_.get();
  domain_list_open_ = domain_list_.Open(domain_list_path_, &domain_list_refusal_);
  if (domain_list_open_) {
    domain_list_sink_ = std::make_unique<StagedFileSink>(&domain_list_);
    domain_sink_ = domain_list_sink_.get();
    domain_counter_ = NameCountingSink(domain_sink_);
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
    config_.Abort();
    domain_list_.Abort();
  }
  return result;
}

ProxyOutputs::Result ProxyOutputs::CommitBoth(const CommitPlan& plan) {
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
  if (!config_changed_ && !domain_list_changed_) return kUnchanged;

  // The same names again need no count: only a changed list can shrink.
  if (domain_list_changed_ && plan.max_shrink_percent < 100) {
    if (!CountNamesInFile(domain_list_path_, &old_names_, &error_)) return kShrinkUncounted;
    if (ShrinkRefused(old_names_, new_names(), plan.max_shrink_percent)) return kShrinkRefused;
  }
  if (plan.check && !plan.check(config_)) return kCheckRefused;
  if (plan.dry_run) return domains_ready ? kOk : kDomainListFailed;
  return RenameChanged();
}

// Both files were synced by Finish before either rename, so whichever
// renames a crash lets through, each name holds a whole file, old or new.
// The folder is synced once, after both renames, and only then is the run
// reported: a reported run survives a crash with both new names, as it did
// with a sync after each rename, for one fsync less. The outputs may lie in
// different folders (links are followed): each folder is synced.
ProxyOutputs::Result ProxyOutputs::RenameChanged() {
  const auto deferred = base::StagedFile::FolderSync::kByCaller;
  std::vector<std::string> renamed_in;
  Result result = kOk;
  if (config_changed_) {
    if (config_.Commit(&error_, deferred)) {
      renamed_in.push_back(config_.target());
    } else {
      return kConfigFailed;
    }
    base::KillPointForTests("between-renames");
  }
  if (domain_list_changed_) {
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
