// The names of the files the tool stages beside an output: the new version
// of the output before its rename, the copies the check reads, and on
// Windows the old file while ReplaceFileW swaps it out.
//
//   .hostcfg-squid.conf.k3vz0q8m2d7a
//
// The name starts with the tool's own prefix and ends in twelve random
// letters and digits, so that no file an operator keeps beside an output (a
// backup such as ".squid.conf.backup", a dated copy, an editor's swap file)
// can be taken for one: the sweep of abandoned files removes only names of
// this form. The output's name in the middle tells an operator which output
// a left-over file belongs to; the random part at the end keeps the name
// from ending in the output's suffix, so that a folder that includes
// "*.conf" never reads a staged file.
#ifndef HOSTCFG_OS_FILES_STAGED_NAME_H_
#define HOSTCFG_OS_FILES_STAGED_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

/// What every staged name starts with.
constexpr char kStagedNamePrefix[] = ".hostcfg-";

/// Letters and digits at the end of a staged name: 36^12 is about 2^62, so
/// two runs (or a run and an operator) never meet on one name.
constexpr size_t kStagedRandomLength = 12;

/// The staged name for the output named `output_name` (no folder), its
/// random part made from `entropy` (any kStagedRandomLength bytes; each
/// gives one character).
std::string StagedName(std::string_view output_name, const unsigned char* entropy);

/// True when `name` (no folder) is a staged name of the output named
/// `output_name`: the prefix, the output's name, a dot and exactly
/// kStagedRandomLength lower-case letters or digits. With `ignore_case`
/// (Windows), ASCII letters of the prefix and the output's name match in
/// either case.
bool IsStagedNameOf(std::string_view name, std::string_view output_name, bool ignore_case);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_STAGED_NAME_H_
