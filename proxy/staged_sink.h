// A text sink over a staged output file that gathers small appends into one
// buffer, so that writing a configuration line by line costs one system call
// per buffer rather than one per line.
#ifndef HOSTCFG_PROXY_STAGED_SINK_H_
#define HOSTCFG_PROXY_STAGED_SINK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "os/files/safe_file.h"
#include "proxy/text_sink.h"

namespace proxy {

class StagedFileSink final : public TextSink {
 public:
  /// 64 KiB: large enough that the writes cost little beside making the
  /// lines, small enough to stay in the cache.
  static constexpr size_t kBufferSize = 64 * 1024;

  /// Appends go to `file` (opened, not owned; it must outlive the sink).
  explicit StagedFileSink(base::StagedFile* file, size_t buffer_size = kBufferSize);
  StagedFileSink(const StagedFileSink&) = delete;
  StagedFileSink& operator=(const StagedFileSink&) = delete;

  void Append(std::string_view text) override;

  /// Hands the buffered bytes to the file. False once any write has failed
  /// (the file keeps the failure for its Finish to report).
  bool Flush();

  /// Bytes appended so far, buffered ones included.
  uint64_t size() const { return file_->size() + used_; }

 private:
  base::StagedFile* file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

/// A sink that drops what it is given: the place of an output that cannot be
/// written, so the writer need not know.
class DiscardSink final : public TextSink {
 public:
  void Append(std::string_view) override {}
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_STAGED_SINK_H_
