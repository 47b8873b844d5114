// What the generators share when they run a query and walk its rows.
#ifndef HOSTCFG_JOB_ROW_READING_H_
#define HOSTCFG_JOB_ROW_READING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/ado_recordset.h"

namespace job {

/// Runs `sql` with `parameters` bound to its "?" markers. 1 when its rows can
/// be walked.
inline int32_t OpenQuery(CAdoRecordset& rows, const std::string& sql,
                         const std::vector<std::string>& parameters = {}) {
  return rows.Open(sql, parameters);
}

/// The text of field `name` in the current row. A field that cannot be read
/// counts as empty for its row, never as the previous row's value; a field
/// the result does not have also ends a RowWalk over these rows.
inline std::string ReadFieldOrEmpty(CAdoRecordset& rows, const char* name) {
  std::string text;
  if (rows.GetFieldText(name, text) != 1) text.clear();
  return text;
}

/// ReadFieldOrEmpty into `*text`, reusing its room: a walk that reads the
/// same field on every row makes no allocation for it.
inline void ReadFieldInto(CAdoRecordset& rows, const char* name, std::string* text) {
  if (rows.GetFieldText(name, *text) != 1) text->clear();
}

/// One walk over the rows of a query that OpenQuery opened, from the first
/// row to the last:
///
///   RowWalk walk(rows);
///   for (; walk.OnRow(); walk.Next()) { ... ReadFieldOrEmpty(rows, "a") ... }
///   if (!walk.Completed()) { ... the rows are not to be used ... }
///
/// The walk fails, and ends, when a move to the next row fails (the cursor
/// may not have moved, and the rows after it were never read) or when a field
/// was asked that the result does not have (a column of empty values would
/// be written as if it were data).
class RowWalk {
 public:
  /// Moves to the first row; its result is not looked at, since a result
  /// without rows stands at its end at once.
  explicit RowWalk(CAdoRecordset& rows) : rows_(rows) { rows_.MoveFirst(); }

  /// True while the walk stands on a row and nothing has failed.
  bool OnRow() {
    if (!rows_.MissingField().empty()) failed_ = true;
    return !failed_ && rows_.IsEOF() == 0;
  }
  /// Moves to the next row; a failed move fails the walk.
  void Next() {
    if (rows_.MoveNext() != 1) failed_ = true;
  }
  /// True when the walk went past the last row without failing.
  bool Completed() {
    OnRow();
    return !failed_;
  }

 private:
  CAdoRecordset& rows_;
  bool failed_ = false;
};

}  // namespace job

#endif  // HOSTCFG_JOB_ROW_READING_H_
