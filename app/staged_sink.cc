/*
 * Gathers small pieces of text into larger writes to a staged file; what Append leaves in the
 * buffer reaches the file at a later Flush.
 */
#include "app/staged_sink.h"

#include <cstring>

StagedFileSink::StagedFileSink(base::StagedFile* file, size_t buffer_size)
    : file_(file), capacity_(buffer_size) {
  buffer_.reserve(capacity_);
}

void StagedFileSink::Append(std::string_view text) {
  if (buffer_.size() + text.size() <= capacity_) {
    buffer_.insert(buffer_.end(), text.begin(), text.end());
    return;
  }
  // Earlier bytes go out first, so the file keeps the order of the Append calls.
  Flush();
  // A piece as large as the buffer gains nothing from a copy.
  if (text.size() >= capacity_) {
    file_->Write(text);
  } else {
    buffer_.insert(buffer_.end(), text.begin(), text.end());
  }
}

bool StagedFileSink::Flush() {
  if (buffer_.empty()) return file_->Write(std::string_view());
  bool ok = file_->Write(std::string_view(buffer_.data(), buffer_.size()));
  buffer_.clear();
  return ok;
}
