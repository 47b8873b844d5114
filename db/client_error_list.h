// The error list a database client keeps for its connection: the entries of
// the last operation, as GetErrorCount and GetError (db_client.h) hand them
// out. Each client fills it from its own library's diagnostics.
#ifndef HOSTCFG_DB_CLIENT_ERROR_LIST_H_
#define HOSTCFG_DB_CLIENT_ERROR_LIST_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db_client.h"

namespace db {

class ClientErrorList {
 public:
  void Clear() { entries_.clear(); }
  void Add(ClientError entry) { entries_.push_back(std::move(entry)); }
  /// An entry of the client's own: `description` and `sql_state` are ANSI
  /// texts (the code page's, os/system/code_page.h).
  void Add(const std::string& description, const std::string& sql_state,
           const std::u16string& source, int32_t native_error);

  Status GetCount(int32_t* count) const;
  /// kInvalidArg for an index outside the list.
  Status Get(int32_t index, ClientError* error) const;

 private:
  std::vector<ClientError> entries_;
};

}  // namespace db

#endif  // HOSTCFG_DB_CLIENT_ERROR_LIST_H_
