// The two outputs of modes 2 and 3, written as the rows arrive: squid.conf
// from its template, with the record lines where the placeholder stands, and
// domain.list. Both are staged beside their outputs and put in place only
// when the whole walk has been written, so a walk that fails leaves the old
// files as they were.
//
//   ProxyOutputs outputs("./squid.conf", "./domain.list");
//   if (outputs.Begin(template_text, "${recordliststr}") != ProxyOutputs::kOk) ...
//   ... outputs.records().Append(line); outputs.domains().Append(domain) ...
//   switch (outputs.Commit()) { ... }
//
// A placeholder that occurs more than once gets the same record lines at each
// place; they are copied within the staged file rather than held in memory.
#ifndef HOSTCFG_PROXY_PROXY_OUTPUTS_H_
#define HOSTCFG_PROXY_PROXY_OUTPUTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/safe_file.h"
#include "proxy/staged_sink.h"
#include "proxy/text_sink.h"

namespace proxy {

class ProxyOutputs {
 public:
  enum Result {
    kOk,
    kConfigFailed,      // squid.conf cannot be written; nothing was replaced
    kDomainListFailed,  // domain.list cannot be written; squid.conf was replaced
    kCheckRefused,      // the check refused the staged squid.conf; nothing was replaced
  };

  /// Looks at the finished, staged squid.conf before anything is renamed;
  /// false refuses it.
  using ConfigCheck = std::function<bool(const base::StagedFile& config)>;

  ProxyOutputs(std::string config_path, std::string domain_list_path);
  /// Before Commit, drops what was staged: the old outputs stay as they were.
  ~ProxyOutputs();
  ProxyOutputs(const ProxyOutputs&) = delete;
  ProxyOutputs& operator=(const ProxyOutputs&) = delete;

  /// Starts both outputs: squid.conf with `template_text` up to the first
  /// `placeholder`. kConfigFailed when squid.conf cannot be staged (nothing
  /// is then to be written). When only domain.list cannot be staged, the
  /// result is still kOk: its lines are dropped and Commit reports it after
  /// squid.conf is in place. A template without the placeholder drops the
  /// record lines. `template_text` must outlive Commit.
  Result Begin(std::string_view template_text, std::string_view placeholder);

  /// Where the record lines and the domain lines go, in row order.
  TextSink& records() { return *records_; }
  TextSink& domains() { return *domain_sink_; }

  /// Ends squid.conf (the copies of the record lines at any further
  /// placeholder, and the rest of the template), makes both files durable and
  /// renames them over the outputs, squid.conf first. A squid.conf that
  /// cannot be finished or renamed leaves both outputs as they were. When
  /// `check` is given it runs once both files are finished, before either is
  /// renamed; a refusal leaves both outputs as they were (kCheckRefused).
  Result Commit(const ConfigCheck& check = nullptr);

  /// The staged domain.list, for the check that reads it beside squid.conf
  /// (finished once Commit has reached the check).
  const base::StagedFile& staged_domain_list() const { return domain_list_; }

  /// The reason of the last failure, for diagnostics.
  const std::string& error() const { return error_; }

  /// Why Begin could not start squid.conf or domain.list, as data, so that a
  /// refused output (an untrusted link) can be told apart.
  const base::FileError& config_refusal() const { return config_refusal_; }
  const base::FileError& domain_list_refusal() const { return domain_list_refusal_; }

 private:
  bool FinishConfig();
  Result CommitBoth(const ConfigCheck& check);

  const std::string config_path_;
  const std::string domain_list_path_;
  std::vector<std::string_view> pieces_;  // the template around its placeholders
  uint64_t records_offset_ = 0;           // where the record lines start in squid.conf
  base::StagedFile config_;
  base::StagedFile domain_list_;
  bool domain_list_open_ = false;
  std::unique_ptr<StagedFileSink> config_sink_;
  std::unique_ptr<StagedFileSink> domain_list_sink_;
  DiscardSink discard_;
  TextSink* records_ = &discard_;  // config_sink_ once the placeholder is met
  TextSink* domain_sink_ = &discard_;
  std::string error_;
  base::FileError config_refusal_;
  base::FileError domain_list_refusal_;
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PROXY_OUTPUTS_H_
