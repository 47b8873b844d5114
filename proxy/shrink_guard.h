// The shrink guard of modes 2 and 3: a new domain.list that has lost more
// than a set share of the names the current one holds is not put in place.
// A typo in the host address, a wrong database or an emptied table gives a
// result with few or no bindings; replacing a working proxy configuration
// with it would take every site it drops down at once.
//
// A name is a line of domain.list that holds anything but blanks (spaces,
// tabs, the CR of a CR LF line end): the empty line that a binding without
// a domain gives is no name.
#ifndef HOSTCFG_PROXY_SHRINK_GUARD_H_
#define HOSTCFG_PROXY_SHRINK_GUARD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/text_sink.h"

namespace proxy {

/// Counts the names in a text fed to it in pieces of any size.
class NameCounter {
 public:
  void Feed(std::string_view text);
  /// The names so far, a last line without its line end included.
  uint64_t names() const { return names_ + (in_name_ ? 1 : 0); }

 private:
  uint64_t names_ = 0;    // lines ended that held a name
  bool in_name_ = false;  // the current line holds a name so far
};

/// A sink that counts the names passing through it on their way to `next`.
class NameCountingSink final : public TextSink {
 public:
  explicit NameCountingSink(TextSink* next) : next_(next) {}
  void Append(std::string_view text) override {
    counter_.Feed(text);
    next_->Append(text);
  }
  uint64_t names() const { return counter_.names(); }

 private:
  TextSink* next_;
  NameCounter counter_;
};

/// Counts the names in the file at `path`, read in chunks. No file, or one
/// that is not a regular file (a device or pipe has no current names), gives
/// 0. False, with the reason in `error`, when a regular file cannot be read.
bool CountNamesInFile(const std::string& path, uint64_t* names, std::string* error);

/// True when `new_names` against `old_names` is to be refused under
/// MaxShrinkPercent = `max_shrink_percent` (0 to 100): the current file has
/// names and the new one has fewer than old × (100 − P) / 100. Worked out in
/// whole numbers, so an empty result against any non-empty file is refused
/// unless P is 100, and P = 0 refuses any loss.
bool ShrinkRefused(uint64_t old_names, uint64_t new_names, int max_shrink_percent);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_SHRINK_GUARD_H_
