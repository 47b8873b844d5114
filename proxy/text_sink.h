// Where a generator's output text goes as it is made: a staged output file,
// or a string in tests and for small outputs.
#ifndef HOSTCFG_PROXY_TEXT_SINK_H_
#define HOSTCFG_PROXY_TEXT_SINK_H_

#include <string>
#include <string_view>

namespace proxy {

class TextSink {
 public:
  virtual ~TextSink() = default;
  /// Appends `text`. A sink that fails keeps its failure for its owner to
  /// read; the writer goes on and is not told.
  virtual void Append(std::string_view text) = 0;
};

/// A sink that keeps everything in memory.
class StringSink final : public TextSink {
 public:
  void Append(std::string_view text) override { text_.append(text.data(), text.size()); }
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_TEXT_SINK_H_
