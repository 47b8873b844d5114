// The error raised inside the database layer when a client call fails. It
// carries the client's 32-bit status and never leaves the db/ classes: every
// operation catches it and turns it into its own integer result.
#ifndef HOSTCFG_DB_COM_ERROR_H_
#define HOSTCFG_DB_COM_ERROR_H_

#include <cstdint>

#include "platform/client.h"

namespace db {

class ComError {
 public:
  explicit ComError(platform::Status status) : status_(status) {}
  /// The failing status (always negative).
  platform::Status status() const { return status_; }

 private:
  platform::Status status_;
};

/// Raises ComError when `status` is a failure (negative); gives it back
/// otherwise, so that a caller can still tell 0 from a positive note.
inline platform::Status CheckStatus(platform::Status status) {
  if (status < 0) throw ComError(status);
  return status;
}

}  // namespace db

#endif  // HOSTCFG_DB_COM_ERROR_H_
