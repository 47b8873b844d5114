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
//   current.Build(NameSource::File(NameForm::kList, "./domain.list", "."), &error);
//   current.KeepAll(NameSource::File(NameForm::kList, staged_path, "."), &error);
//   ShrinkRefused(current.count(), current.gone(), percent);
//
// Memory: the current names are held as fingerprints, not texts, in one
// table of 32-bit slots at most three quarters full (about 5.3 bytes a
// name; 16 MB at three million), sized by a first pass that only counts
// lines. The new names are read back from the staged files as they stand
// and never held. Names are hashed and their slots fetched some at a time,
// so that the table's cache misses overlap. Names are compared without regard to ASCII case, as the
// proxy compares them.
#ifndef HOSTCFG_PROXY_SHRINK_GUARD_H_
#define HOSTCFG_PROXY_SHRINK_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

/// Called for each name a source gives, in the order it gives them.
using NameVisitor = std::function<void(std::string_view name)>;

/// Called with some names of a source at a time; the texts are valid for
/// the call only.
using NameBatch = std::function<void(const std::string_view* names, size_t count)>;

/// Where the guard's names come from.
enum class NameForm {
  kList,    // a file of values (domain.list): each line's first word, no comments
  kConfig,  // squid.conf: the names it binds (dstdomain values, cache_peer_domain names)
};

/// The names of one output, or of the text it holds. A quoted file that a
/// kConfig text names (a relative path is taken from `folder`) is read
/// where it stands. A missing file, or one that is no regular file (a
/// device or pipe has no names to give), gives no names; a regular file
/// that cannot be read is a failure.
class NameSource {
 public:
  /// The names of the file at `path`, read in chunks.
  static NameSource File(NameForm form, std::string path, std::string folder);
  /// The names of `text`, which must outlive the source.
  static NameSource Text(NameForm form, std::string_view text, std::string folder);

  /// At least as many as Read gives (for a file of values, its lines).
  bool Bound(uint64_t* names, std::string* error) const;
  /// Gives every name to `batch`; false, with the reason in `error`, when
  /// the source cannot be read whole.
  bool Read(const NameBatch& batch, std::string* error) const;

 private:
  NameSource(NameForm form, std::string path, std::string_view text, std::string folder,
             bool from_file);
  NameForm form_;
  std::string path_;
  std::string_view text_;
  std::string folder_;
  bool from_file_;
};

/// Each name of `source` in turn (for tests and small sources).
bool ForEachName(const NameSource& source, const NameVisitor& name, std::string* error);

/// The current names, as a set of fingerprints, each kept or not yet.
class CurrentNames {
 public:
  CurrentNames();

  /// Reads `source`: a bound of its names sizes the table, then the names.
  /// False, with the reason in `error`, when it cannot be read, or gives
  /// more names than its bound (it changed in between).
  bool Build(const NameSource& source, std::string* error);

  /// Marks each name of `source` that is a current one as one the new
  /// outputs keep.
  bool KeepAll(const NameSource& source, std::string* error);
  void Keep(std::string_view name) { KeepBatch(&name, 1); }

  /// The distinct current names, and those of them not kept so far.
  uint64_t count() const { return count_; }
  uint64_t gone() const { return count_ - kept_; }

 private:
  void InsertBatch(const std::string_view* names, size_t count);
  void KeepBatch(const std::string_view* names, size_t count);
  void Insert(uint64_t hash);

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
