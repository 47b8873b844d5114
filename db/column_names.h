// Finding a result's column by a field name, as the generators ask for them:
// ASCII case-insensitive, like the field collection of the component model
// (the table spells vpsBindPrivateIP and vpsbindPrivateIP alike), and matched
// once per result, since a walk asks the same names on every row.
#ifndef HOSTCFG_DB_COLUMN_NAMES_H_
#define HOSTCFG_DB_COLUMN_NAMES_H_

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/ascii.h"

namespace db {

class ColumnNames {
 public:
  /// Forgets every column and every match: a new result begins.
  void Clear() {
    folded_.clear();
    matched_.clear();
  }

  /// Adds the next column, by its name as the client reports it.
  void Add(std::u16string name) {
    for (char16_t& c : name) c = base::FoldAscii(c);
    folded_.push_back(std::move(name));
  }

  /// The index of the first column whose name equals `field_name` without
  /// regard to ASCII case, or -1 when there is none.
  int Find(const std::u16string& field_name) {
    // Compared as bytes: char_traits<char16_t> compares unit by unit.
    for (const auto& match : matched_) {
      if (match.first.size() == field_name.size() &&
          std::memcmp(match.first.data(), field_name.data(), field_name.size() * 2) == 0) {
        return match.second;
      }
    }
    int found = -1;
    for (size_t i = 0; i < folded_.size() && found < 0; ++i) {
      const std::u16string& name = folded_[i];
      if (name.size() != field_name.size()) continue;
      size_t k = 0;
      while (k < name.size() && name[k] == base::FoldAscii(field_name[k])) ++k;
      if (k == name.size()) found = static_cast<int>(i);
    }
    matched_.emplace_back(field_name, found);
    return found;
  }

 private:
  std::vector<std::u16string> folded_;
  // Names as asked and the columns they matched.
  std::vector<std::pair<std::u16string, int>> matched_;
};

}  // namespace db

#endif  // HOSTCFG_DB_COLUMN_NAMES_H_
