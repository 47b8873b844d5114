#include "db/client_error_list.h"

#include <utility>

#include "os/system/code_page.h"

namespace db {

void ClientErrorList::Add(const std::string& description, const std::string& sql_state,
                          const std::u16string& source, int32_t native_error) {
  ClientError entry;
  entry.description = base::AnsiToWide(description);
  entry.sql_state = base::AnsiToWide(sql_state);
  entry.source = source;
  entry.native_error = native_error;
  entries_.push_back(std::move(entry));
}

Status ClientErrorList::GetCount(int32_t* count) const {
  *count = static_cast<int32_t>(entries_.size());
  return kOk;
}

Status ClientErrorList::Get(int32_t index, ClientError* error) const {
  // With two entries, 0 and 1 are valid; for 2 or -1 the caller's `*error` is left as it was.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return kInvalidArg;
  *error = entries_[static_cast<size_t>(index)];
  return kOk;
}

}  // namespace db
