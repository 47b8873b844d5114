#include "proxy/proxy_outputs.h"

#include <utility>

#include "job/template_render.h"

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
  Result result = CommitBoth(check);
  // What could not be put in place is removed at once, not left to the end
  // of the run.
  if (result != kOk) {
    config_.Abort();
    domain_list_.Abort();
  }
  return result;
}

ProxyOutputs::Result ProxyOutputs::CommitBoth(const ConfigCheck& check) {
  if (config_sink_ == nullptr || !FinishConfig()) return kConfigFailed;
  bool domains_ready = false;
  if (domain_list_open_) {
    domain_list_sink_->Flush();
    domains_ready = domain_list_.Finish(&error_);
  }
  if (check && !check(config_)) return kCheckRefused;
  if (!config_.Commit(&error_)) return kConfigFailed;
  if (!domains_ready || !domain_list_.Commit(&error_)) return kDomainListFailed;
  return kOk;
}

}  // namespace proxy
