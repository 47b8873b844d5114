// The error raised inside the database layer when a client call fails. It
// carries the client's 32-bit status and never leaves the db/ classes: every
// operation catches it and turns it into its own integer result.
#ifndef HOSTCFG_DB_COM_ERROR_H_
#define HOSTCFG_DB_COM_ERROR_H_

#include <cstdint>

#include "db/db_client.h"

namespace db {

class ComError {
 public:
  explicit ComError(db::Status status) : status_(status) {}
  /// The failing status (always negative).
  db::Status status() const { return status_; }

 private:
  db::Status status_;
};

/// Raises ComError when `status` is a failure (negative); gives it back
/// otherwise, so that a caller can still tell 0 from a positive note.
inline db::Status CheckStatus(db::Status status) {
  if (status < 0) throw ComError(status);
  return status;
}

}  // namespace db

#endif  // HOSTCFG_DB_COM_ERROR_H_
