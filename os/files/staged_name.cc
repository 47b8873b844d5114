/*
 * Makes staged names and recognises them again by the same layout: prefix, output name, dot,
 * random tail. Both functions work on the text alone and touch no file. The two must change
 * together, since a name that is made but not recognised would not count as a staged file.
 */
#include "os/files/staged_name.h"

namespace base {
namespace {

// Lower case only: Windows names match without regard to case, so a random
// part in both cases would be no more random there.
constexpr char kRandomLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Leaves out the terminating NUL, which gives 36.
constexpr size_t kRandomLetterCount = sizeof kRandomLetters - 1;

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ignore_case ? FoldAscii(a[i]) != FoldAscii(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// Restates the alphabet of kRandomLetters as ranges, so a change to one needs the same change in
// the other.
bool IsRandomLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string StagedName(std::string_view output_name, const unsigned char* entropy) {
  std::string name = kStagedNamePrefix;
  name.append(output_name.data(), output_name.size());
  name.push_back('.');
  for (size_t i = 0; i < kStagedRandomLength; ++i) {
    // A byte of 40 gives 40 % 36 = 4, the letter 'e'.
    name.push_back(kRandomLetters[entropy[i] % kRandomLetterCount]);
  }
  return name;
}

bool IsStagedNameOf(std::string_view name, std::string_view output_name, bool ignore_case) {
  const std::string_view prefix = kStagedNamePrefix;
  // Index of the first random character: for "squid.conf", 9 + 10 + 1 = 20, so a full name has 32
  // characters.
  const size_t head = prefix.size() + output_name.size() + 1;
  // The exact length also keeps the substr calls and name[head - 1] below within the name.
  if (name.size() != head + kStagedRandomLength) return false;
  if (!SameText(name.substr(0, prefix.size()), prefix, ignore_case) ||
      !SameText(name.substr(prefix.size(), output_name.size()), output_name, ignore_case) ||
      name[head - 1] != '.') {
    return false;
  }
  for (size_t i = head; i < name.size(); ++i) {
    // Upper case fails here even with ignore_case.
    if (!IsRandomLetter(name[i])) return false;
  }
  return true;
}

}  // namespace base
