/*
 * Append gathers pieces in one buffer that goes to the file when the next piece does not fit; the
 * owner calls Flush after the last one, as destruction writes nothing.
 */
#include "proxy/staged_sink.h"

#include <cstring>

namespace proxy {

StagedFileSink::StagedFileSink(base::StagedFile* file, size_t buffer_size)
    : file_(file), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

void StagedFileSink::Append(std::string_view text) {
  if (text.empty()) return;
  if (text.size() <= capacity_ - used_) {
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return;
  }
  // The buffered bytes came first, so they go out before this piece.
  Flush();
  // A piece as large as the buffer gains nothing from a copy.
  if (text.size() >= capacity_) {
    file_->Write(text);
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

bool StagedFileSink::Flush() {
  const bool ok = file_->Write(std::string_view(buffer_.get(), used_));
  used_ = 0;
  return ok;
}

}  // namespace proxy
