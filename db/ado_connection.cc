#include "db/ado_connection.h"

#include <utility>

#include "db/client_factory.h"
#include "db/com_error.h"
#include "db/connection_text.h"
#include "os/system/code_page.h"

CAdoConnection::CAdoConnection() : connection_(db::CreateConnectionByName("ADODB.Connection")) {}

CAdoConnection::~CAdoConnection() {
  if (connection_) Release();
}

int32_t CAdoConnection::Open(const std::string& connection_text) {
  // The text is stored before the attempt, so a failed open still replaces the one used by a later
  // empty call.
  if (!connection_text.empty() && connection_text[0] != '\0') connection_string_ = connection_text;
  if (connection_string_.empty()) return 0;
  if (IsOpen() == 1) Close();
  return db::OrOnFailure(0, [&] {
    if (!connection_) throw db::ComError(db::kFail);
    db::Status status = db::CheckStatus(connection_->Open(base::AnsiToWide(connection_string_)));
    return status == db::kOk ? 1 : 0;
  });
}

int32_t CAdoConnection::Open(std::string server, std::string database, std::string user,
                             std::string password) {
  return Open(db::BuildConnectionText(server, database, user, password));
}

int32_t CAdoConnection::IsOpen() {
  if (!connection_) return 0;
  try {
    int32_t state = db::kStateClosed;
    db::CheckStatus(connection_->GetState(&state));
    // The state is a set of bits, so the open bit is tested rather than the whole value compared.
    return (state & db::kStateOpen) != 0 ? 1 : 0;
  } catch (const db::ComError&) {
    return 0;
  }
}

void CAdoConnection::Close() {
  if (!connection_) return;
  if (IsOpen() != 1) return;
  try {
    db::CheckStatus(connection_->Close());
  } catch (const db::ComError&) {
  }
}

void CAdoConnection::Release() {
  if (IsOpen() == 1) Close();
  // Later calls find no client object and give their closed answers; the object is not created
  // again.
  connection_.reset();
}

std::vector<db::ErrorEntry> CAdoConnection::GetErrors() {
  std::vector<db::ErrorEntry> entries;
  if (!connection_) return entries;
  // The entries read before a failure are kept.
  db::OrOnFailure(false, [&] {
    for (int32_t i = 0;; ++i) {
      // The count is asked for again each round, so the bound follows a list that changes while
      // being read.
      int32_t count = 0;
      db::CheckStatus(connection_->GetErrorCount(&count));
      if (i >= count) break;
      db::ClientError error;
      db::CheckStatus(connection_->GetError(i, &error));
      db::ErrorEntry entry;
      entry.description = base::WideToAnsi(error.description);
      entry.sql_state = base::WideToAnsi(error.sql_state);
      entry.native_error = error.native_error;
      entry.source = base::WideToAnsi(error.source);
      entries.push_back(std::move(entry));
    }
    return true;
  });
  return entries;
}

db::ConnectionClient* CAdoConnection::GetConnectionObject() { return connection_.get(); }
