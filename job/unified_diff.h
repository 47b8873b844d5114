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
#ifndef HOSTCFG_JOB_UNIFIED_DIFF_H_
#define HOSTCFG_JOB_UNIFIED_DIFF_H_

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

/// An output's name as a dry run shows it: its path without a leading "./".
std::string OutputName(const std::string& path);

/// The diff of the current file at `path` against `new_text`, labelled
/// "<name>" and "<name> (new)" (OutputName). A file that is missing, or is
/// no regular file, counts as empty.
std::string DiffWithCurrentFile(const std::string& path, std::string_view new_text);

}  // namespace job

#endif  // HOSTCFG_JOB_UNIFIED_DIFF_H_
