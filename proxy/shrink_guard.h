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
//   CountGoneNames(old_changed_lines, {shared_lines}, new_changed_lines,
//                  &current, &gone, &error);
//   ShrinkRefused(current, gone, percent);
//
// Memory: only the names of the current lines that changed are held, as
// fingerprints, not texts, in one table of 32-bit slots at most three
// quarters full (about 5.3 bytes a name; 16 MB should all of three million
// change), sized by a first pass that only counts lines. The lines both
// versions share keep their names and are only read, and the new names are
// read back from the staged files as they stand and never held. Names are
// hashed and their slots fetched some at a time, so that the table's cache
// misses overlap. Names are compared without regard to ASCII case, as the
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
  /// The names of the file at `path`, read in chunks: of its bytes from
  /// `begin` to `end` (whole lines), or all of it.
  static NameSource File(NameForm form, std::string path, std::string folder, uint64_t begin = 0,
                         uint64_t end = UINT64_MAX);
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
  uint64_t begin_ = 0;
  uint64_t end_ = UINT64_MAX;
  std::string_view text_;
  std::string folder_;
  bool from_file_;
};

/// Each name of `source` in turn (for tests and small sources).
bool ForEachName(const NameSource& source, const NameVisitor& name, std::string* error);

/// Counts the names of the current outputs, and those of them the new
/// outputs would not have. The two are split where they share lines (see
/// job::FindSharedLines): `old_changed` reads the current lines that differ,
/// `shared` the lines both have (their names stay), `new_changed` the new
/// lines that differ. `current` is every name the current lines give (a
/// name given twice counts twice, as it is written twice); `gone` those of
/// `old_changed` whose name neither `shared` nor `new_changed` gives. Only
/// the names of `old_changed` are held, as fingerprints in a table of 32-bit
/// slots at most three quarters full; `old_changed` is read three times (to
/// size the table, to fill it, to count what went), the others once.
bool CountGoneNames(const NameSource& old_changed, const std::vector<NameSource>& shared,
                    const NameSource& new_changed, uint64_t* current, uint64_t* gone,
                    std::string* error);

/// A set of names, held as fingerprints, each marked kept or not yet.
class NameSet {
 public:
  NameSet();

  /// Reads `source`: a bound of its names sizes the table, then the names.
  /// Gives how many names it read in `names`. False, with the reason in
  /// `error`, when it cannot be read, or gives more names than its bound
  /// (it changed in between).
  bool Build(const NameSource& source, uint64_t* names, std::string* error);

  /// Marks the names of the set among `names`.
  void KeepBatch(const std::string_view* names, size_t count);
  /// How many of `names` are not marked (or not in the set).
  uint64_t CountUnkept(const std::string_view* names, size_t count) const;

 private:
  void InsertBatch(const std::string_view* names, size_t count);
  void Insert(uint64_t hash);
  bool MayHold(std::string_view name) const {
    return name.size() < lengths_.size() ? lengths_[name.size()] != 0 : long_names_;
  }

  uint64_t seed_;
  std::vector<uint32_t> slots_;  // 0: empty; else the top bit marks a kept name
  // The lengths the set's names have: a name of another length is not
  // looked up, so that the shared lines of a run that changed a few names
  // cost a look at their length.
  std::vector<char> lengths_;
  bool long_names_ = false;
};

/// True when a run that takes `gone` of the `current` names away is to be
/// refused under MaxShrinkPercent = `max_shrink_percent` (0 to 100): more
/// than P percent of them would go, whatever the run adds. Worked out in
/// whole numbers: P = 0 refuses any loss, P = 100 none, and no current names
/// never refuse.
bool ShrinkRefused(uint64_t current, uint64_t gone, int max_shrink_percent);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_SHRINK_GUARD_H_
