// A line diff of two texts in the unified format that `diff -u` writes, for
// a dry run to show what a run would change in each output:
//
//   --- squid.conf
//   +++ squid.conf (new)
//   @@ -4,7 +4,8 @@
//    context
//   -removed
//   +added
//
// Lines are compared byte for byte with their line ends, so a CR LF line
// differs from the same text with LF, and a last line without its line end
// from the same line with it ("\ No newline at end of file" follows such a
// line, as diff writes it). Bytes are never converted: the text of an
// output in the ANSI code page is shown as it stands.
//
// The edit script is a shortest one (Myers' O((N+M)D) algorithm in linear
// space, after the lines common to both ends and the lines that occur in
// only one text are set aside), with each run of changes slid as far down
// as equal lines allow and then back to where it meets a change in the
// other text, so that equal scripts come out the way diff writes them. Past
// kExpensiveCost differences in one comparison it settles for a good split
// instead of the best one: the diff stays correct, and may be a little
// longer than the shortest.
//
// Neither text is held whole. The two are read side by side, a chunk at a
// time, and where they differ a look-ahead of a few lines finds where they
// fall back in step; each place of change (places close together share
// one) is read into memory with a margin of shared lines around it, a
// window, and compared. The shared lines outside the windows are read once
// more, a chunk at a time, only to tell whether a line of a window occurs
// among them (which decides among equally short scripts, as it does for
// diff). A window whose changes come within the context of its edge, or
// slide among equal lines up to it, is made larger and the diff made again;
// where separate windows could give another script than the whole texts
// would (DiffSides in the source says when), the places are compared in one
// window from the first to the last. So the bytes are those of a diff of
// the whole texts, and a dry run of a few changed names of a large output,
// far apart, holds a few lines around each.
#ifndef HOSTCFG_JOB_UNIFIED_DIFF_H_
#define HOSTCFG_JOB_UNIFIED_DIFF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace job {

/// Lines of context around each change, as `diff -u` gives by default;
/// changes at most twice this apart share one hunk.
constexpr int kDiffContext = 3;

/// Differences after which one comparison stops looking for the shortest
/// script. At a million lines a search to the end could take hours; this
/// bounds it to a few passes over the lines per split.
constexpr int kExpensiveCost = 1024;

/// The unified diff of `old_text` against `new_text`, headed by
/// "--- old_label" and "+++ new_label"; empty when the texts are equal.
std::string UnifiedDiff(std::string_view old_text, std::string_view new_text,
                        std::string_view old_label, std::string_view new_label);

/// What a diff held to make its bytes: its windows, and their lines.
struct DiffStats {
  size_t windows = 0;
  size_t lines_held = 0;  // of both sides
};

/// The same, with the windows' first margin set (lines of shared text kept
/// on each side of the changes before a window is made larger), for tests:
/// every margin gives the same bytes. With `stats`, tells what was held.
std::string UnifiedDiffWithMargin(std::string_view old_text, std::string_view new_text,
                                  std::string_view old_label, std::string_view new_label,
                                  size_t margin, DiffStats* stats = nullptr);

/// An output's name as a dry run shows it: its path without a leading "./".
std::string OutputName(const std::string& path);

/// The diff of the current file at `path` against `new_text`, labelled
/// "<name>" and "<name> (new)" (OutputName). A file that is missing, or is
/// no regular file, counts as empty.
std::string DiffWithCurrentFile(const std::string& path, std::string_view new_text);

/// The same against the text of the file `new_path` (a staged output), read
/// in pieces like the current file. False, with the reason in `error` and
/// `diff` empty, when the new file cannot be read through (a current file
/// that cannot be read counts as empty).
bool DiffFileWithCurrentFile(const std::string& path, const std::string& new_path,
                             std::string* diff, std::string* error);

/// Where two versions of a file part and meet again, in whole lines, as the
/// diff finds it before it compares anything: the bytes of the lines both
/// start with, and of the lines both end with after those. Read side by
/// side in chunks, neither held.
struct SharedLines {
  uint64_t prefix_bytes = 0;
  uint64_t suffix_bytes = 0;
  uint64_t old_size = 0;  // the current file's bytes (0 when it is missing)
  uint64_t new_size = 0;
  bool equal = false;  // the two are the same bytes
};

/// For the current file at `path` (missing, or no regular file: empty)
/// against the file `new_path`, or against `new_text`. False when either
/// cannot be read through.
bool FindSharedLines(const std::string& path, const std::string& new_path, SharedLines* shared);
bool FindSharedLinesWithText(const std::string& path, std::string_view new_text,
                             SharedLines* shared);

}  // namespace job

#endif  // HOSTCFG_JOB_UNIFIED_DIFF_H_
