// What the generators share when they run a query and walk its rows.
#ifndef HOSTCFG_APP_ROW_READING_H_
#define HOSTCFG_APP_ROW_READING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/ado_recordset.h"

/// Runs `sql` as a text command on a static cursor with optimistic locking,
/// the options every generator query uses; `parameters` are bound to its
/// "?" markers. 1 when its rows can be walked.
inline int32_t OpenQuery(CAdoRecordset& rows, const std::string& sql,
                         const std::vector<std::string>& parameters = {}) {
  constexpr int32_t kCmdText = 1;
  constexpr int32_t kOpenStatic = 3;
  constexpr int32_t kLockOptimistic = 3;
  return rows.Open(sql, kCmdText, kOpenStatic, kLockOptimistic, parameters);
}

/// The text of field `name` in the current row. A field that cannot be read
/// counts as empty for its row, never as the previous row's value.
inline std::string ReadFieldOrEmpty(CAdoRecordset& rows, const char* name) {
  std::string text;
  if (rows.GetFieldText(name, text) != 1) text.clear();
  return text;
}

#endif  // HOSTCFG_APP_ROW_READING_H_
