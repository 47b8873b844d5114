// The shrink guard of modes 2 and 3: a run that would take away more than a
// set share of the names the proxy serves now is not put in place. A typo in
// the host address, a wrong database or an emptied table gives a result with
// few or no bindings, or the bindings of another host; replacing a working
// proxy configuration with it would take every site it drops down at once.
//
// What counts is which names would go, not how many names there are: a
// wrong host with as many bindings as the right one still drops every name.
// The names compared are those of the outputs in place: domain.list where it
// exists (a regular file), else the names squid.conf itself binds, for a
// layout in which the proxy never reads domain.list:
//
//   acl hcd_10_0_0_5 dstdomain .alpha.test alpha.test   values inline
//   acl served dstdomain -n "/etc/squid/names.list"      values in a file it names
//   cache_peer_domain 10.0.0.5 .alpha.test               the historical form
//
// The new outputs are read the same way, so that a name written the same in
// both stays, and names the template holds on its own are in both.
//
//   CurrentNames current;
//   current.Build(old_source, &error);         // two passes over the old names
//   new_source([&](std::string_view n) { current.Keep(n); });
//   ShrinkRefused(current.count(), current.gone(), percent);
//
// Memory: the current names are held as fingerprints, not texts, in one
// table of 32-bit slots at most three quarters full (about 5.3 bytes a
// name; 16 MB at three million), sized by a first pass that only counts.
// The new names are read back from the staged files as they stand and never
// held. Names are compared without regard to ASCII case, as the proxy
// compares them.
#ifndef HOSTCFG_PROXY_SHRINK_GUARD_H_
#define HOSTCFG_PROXY_SHRINK_GUARD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

/// Called for each name a source gives, in the order it gives them.
using NameVisitor = std::function<void(std::string_view name)>;

/// Gives every name of one source to the visitor; false, with the reason in
/// `error`, when the source cannot be read whole.
using NameSource = std::function<bool(const NameVisitor& name, std::string* error)>;

/// Where the guard's names come from.
enum class NameForm {
  kList,    // domain.list: each line that holds anything but blanks, without them
  kConfig,  // squid.conf: the names it binds (dstdomain values, cache_peer_domain names)
};

/// The names of `text` in `form`. A quoted file that a kConfig text names
/// (a relative path is taken from `folder`) is read where it stands: a
/// missing one, or one that is no regular file, gives no names.
bool ForEachNameInText(NameForm form, std::string_view text, const std::string& folder,
                       const NameVisitor& name, std::string* error);

/// The same for the file at `path`, read in chunks. A missing file, or one
/// that is no regular file (a device or pipe has no names to give), gives
/// none; a regular file that cannot be read is a failure.
bool ForEachNameInFile(NameForm form, const std::string& path, const std::string& folder,
                       const NameVisitor& name, std::string* error);

/// The current names, as a set of fingerprints, each kept or not yet.
class CurrentNames {
 public:
  CurrentNames();

  /// Reads `source` twice: once to count its names, once to hold them.
  /// False, with the reason in `error`, when it cannot be read, or gives
  /// other names the second time (it changed in between).
  bool Build(const NameSource& source, std::string* error);

  /// Marks `name`, when it is a current one, as one the new outputs keep.
  void Keep(std::string_view name);

  /// The distinct current names, and those of them not kept so far.
  uint64_t count() const { return count_; }
  uint64_t gone() const { return count_ - kept_; }

 private:
  bool Insert(uint64_t hash);

  uint64_t seed_;
  std::vector<uint32_t> slots_;  // 0: empty; else the top bit marks a kept name
  uint64_t count_ = 0;
  uint64_t kept_ = 0;
};

/// True when a run that takes `gone` of the `current` names away is to be
/// refused under MaxShrinkPercent = `max_shrink_percent` (0 to 100): more
/// than P percent of them would go, whatever the run adds. Worked out in
/// whole numbers: P = 0 refuses any loss, P = 100 none, and no current names
/// never refuse.
bool ShrinkRefused(uint64_t current, uint64_t gone, int max_shrink_percent);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_SHRINK_GUARD_H_
