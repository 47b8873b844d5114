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
//
// Only a change reaches the proxy: the staged bytes are compared with the
// current files as they are written, and an output that would come out
// byte-identical is left as it is. When neither changes, nothing is renamed
// and the check is not run (kUnchanged), so the caller need not reload.
//
// The hosts_file form has a third output, domain.hosts (the proxy's
// hosts_file, which squid.conf names): given a path for it, it is staged,
// compared, finished and renamed with the other two, first of the three,
// and nothing is put in place unless it can be; kUnchanged needs all three
// unchanged.
#ifndef HOSTCFG_PROXY_PROXY_OUTPUTS_H_
#define HOSTCFG_PROXY_PROXY_OUTPUTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/files/safe_file.h"
#include "proxy/shrink_guard.h"
#include "proxy/staged_sink.h"
#include "proxy/text_sink.h"

namespace proxy {

class ProxyOutputs {
 public:
  enum Result {
    kOk,                // what changed is in place (a dry run: would be)
    kUnchanged,         // both outputs already hold the new bytes; nothing was replaced
    kConfigFailed,      // squid.conf cannot be written; nothing was replaced
    kDomainListFailed,  // domain.list cannot be written; squid.conf was replaced
    kCheckRefused,      // the check refused the staged squid.conf; nothing was replaced
    kShrinkRefused,     // domain.list lost too many names; nothing was replaced
    kShrinkUncounted,   // the current domain.list cannot be read to count; nothing was replaced
    kHostsFailed,       // domain.hosts cannot be written; nothing was replaced
  };

  /// Looks at the finished, staged squid.conf before anything is renamed;
  /// false refuses it.
  using ConfigCheck = std::function<bool(const base::StagedFile& config)>;

  /// How Commit goes about it.
  struct CommitPlan {
    /// Run once both files are finished and something changed, before
    /// anything is renamed; empty: no check.
    ConfigCheck check;
    /// The shrink guard (proxy/shrink_guard.h): 100 lets any result through.
    int max_shrink_percent = 100;
    /// Everything but the renames: the staged files are kept, for staged(),
    /// until the object is destroyed, and the result is what the real
    /// commit's would be.
    bool dry_run = false;
  };

  /// `hosts_path` empty: no domain.hosts.
  ProxyOutputs(std::string config_path, std::string domain_list_path,
               std::string hosts_path = std::string());
  /// Before Commit, drops what was staged: the old outputs stay as they were.
  ~ProxyOutputs();
  ProxyOutputs(const ProxyOutputs&) = delete;
  ProxyOutputs& operator=(const ProxyOutputs&) = delete;

  /// Starts the outputs: squid.conf with `template_text` up to the first
  /// `placeholder`. kConfigFailed when squid.conf cannot be staged, and
  /// kHostsFailed when domain.hosts cannot (nothing is then to be written).
  /// When only domain.list cannot be staged, the result is still kOk: its
  /// lines are dropped and Commit reports it after squid.conf is in place. A template without the placeholder drops the
  /// record lines. `template_text` must outlive Commit.
  Result Begin(std::string_view template_text, std::string_view placeholder);

  /// Where the record lines and the domain lines go, in row order, and the
  /// lines of domain.hosts.
  TextSink& records() { return *records_; }
  TextSink& domains() { return *domain_sink_; }
  TextSink& hosts() { return *hosts_sink_; }

  /// Ends squid.conf (the copies of the record lines at any further
  /// placeholder, and the rest of the template), makes both files durable and
  /// renames them over the outputs, squid.conf first (each only when it
  /// changed, as the CommitPlan form below, with no guard). A squid.conf that
  /// cannot be finished or renamed leaves both outputs as they were. When
  /// `check` is given it runs once both files are finished, before either is
  /// renamed; a refusal leaves both outputs as they were (kCheckRefused).
  Result Commit(const ConfigCheck& check = nullptr);

  /// The same, with the shrink guard and the dry run. In order: both files
  /// are finished; kUnchanged when neither differs from its current file;
  /// kShrinkRefused when the guard (proxy/shrink_guard.h) finds that more of
  /// the current names would go than it allows (the names are read only
  /// when the output they come from changed), kShrinkUncounted when the
  /// current names cannot be read; kCheckRefused when the check refuses;
  /// then each output that changed is renamed into place, squid.conf first,
  /// and the folder is synced once after both renames.
  Result Commit(const CommitPlan& plan);

  /// After Commit: which outputs differ from their current files (and so,
  /// after kOk, were replaced).
  bool config_changed() const { return config_changed_; }
  bool domain_list_changed() const { return domain_list_changed_; }
  bool hosts_changed() const { return hosts_changed_; }
  /// After kConfigFailed or kDomainListFailed: domain.hosts was put in place
  /// before the failure.
  bool hosts_replaced() const { return hosts_replaced_; }

  /// After kShrinkRefused: the output whose names the guard compared
  /// (domain.list where it is a regular file, else squid.conf), its names,
  /// and how many of them the new outputs would not have.
  const std::string& guarded_output() const { return guarded_output_; }
  uint64_t current_names() const { return current_names_; }
  uint64_t gone_names() const { return gone_names_; }

  /// After a dry run's kOk: the staged squid.conf. The staged domain.list
  /// is also for the check that reads it beside squid.conf (finished once
  /// Commit has reached the check).
  const base::StagedFile& staged_config() const { return config_; }
  const base::StagedFile& staged_domain_list() const { return domain_list_; }
  const base::StagedFile& staged_hosts() const { return hosts_; }

  /// The reason of the last failure, for diagnostics.
  const std::string& error() const { return error_; }

  /// Why Begin could not start squid.conf or domain.list, as data, so that a
  /// refused output (an untrusted link) can be told apart.
  const base::FileError& config_refusal() const { return config_refusal_; }
  const base::FileError& domain_list_refusal() const { return domain_list_refusal_; }
  const base::FileError& hosts_refusal() const { return hosts_refusal_; }

 private:
  bool FinishConfig();
  Result CommitBoth(const CommitPlan& plan);
  Result Guard(int max_shrink_percent, bool domains_ready);
  Result RenameChanged();

  const std::string config_path_;
  const std::string domain_list_path_;
  const std::string hosts_path_;
  std::vector<std::string_view> pieces_;  // the template around its placeholders
  uint64_t records_offset_ = 0;           // where the record lines start in squid.conf
  base::StagedFile config_;
  base::StagedFile domain_list_;
  bool domain_list_open_ = false;
  base::StagedFile hosts_;
  std::unique_ptr<StagedFileSink> config_sink_;
  std::unique_ptr<StagedFileSink> domain_list_sink_;
  std::unique_ptr<StagedFileSink> hosts_file_sink_;
  DiscardSink discard_;
  TextSink* records_ = &discard_;  // config_sink_ once the placeholder is met
  TextSink* domain_sink_ = &discard_;
  TextSink* hosts_sink_ = &discard_;
  bool config_changed_ = false;
  bool domain_list_changed_ = false;
  bool hosts_changed_ = false;
  bool hosts_replaced_ = false;
  std::string guarded_output_;
  uint64_t current_names_ = 0;
  uint64_t gone_names_ = 0;
  std::string error_;
  base::FileError config_refusal_;
  base::FileError domain_list_refusal_;
  base::FileError hosts_refusal_;
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PROXY_OUTPUTS_H_
