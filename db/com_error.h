// The error raised inside the database layer when a client call fails. It
// carries the client's 32-bit status and never leaves the db/ classes: every
// operation catches it (OrOnFailure) and turns it into its own integer result.
#ifndef HOSTCFG_DB_COM_ERROR_H_
#define HOSTCFG_DB_COM_ERROR_H_

#include <cstdint>
#include <exception>
#include <new>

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

/// What `step()` gives, or `failed` when it raises ComError or any other
/// std::exception (a conversion of the client's text, say): a failed call that
/// the caller reports as its own result. std::bad_alloc goes on, so that out
/// of memory ends the run at the entry instead of passing for a failed call
/// (an empty field written, a run reported done).
template <typename Result, typename Step>
Result OrOnFailure(Result failed, Step&& step) {
  try {
    return step();
  } catch (const ComError&) {
    return failed;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return failed;
  }
}

}  // namespace db

#endif  // HOSTCFG_DB_COM_ERROR_H_
