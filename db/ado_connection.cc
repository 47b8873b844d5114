#include "db/ado_connection.h"

#include <exception>
#include <utility>

#include "db/com_error.h"
#include "base/code_page.h"
#include "db/client_factory.h"

CAdoConnection::CAdoConnection()
    : connection_(db::CreateConnectionByName("ADODB.Connection")) {}

CAdoConnection::~CAdoConnection() {
  if (connection_) Release();
}

int32_t CAdoConnection::Open(const std::string& connection_text, int32_t options) {
  if (!connection_text.empty() && connection_text[0] != '\0') connection_string_ = connection_text;
  if (connection_string_.empty()) return 0;
  if (IsOpen() == 1) Close();
  try {
    if (!connection_) throw db::ComError(db::kFail);
    db::Status status = db::CheckStatus(connection_->Open(
        base::AnsiToWide(connection_string_), std::u16string(), std::u16string(), options));
    return status == db::kOk ? 1 : 0;
  } catch (const db::ComError&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t CAdoConnection::Open(std::string server, std::string database, std::string user,
                             std::string password, int32_t options) {
  std::string text = "Provider=SQLOLEDB.1; Data Source=";
  text += server;
  text += "; Initial Catalog=";
  text += database;
  text += "; User ID=";
  text += user;
  text += "; PWD=";
  text += password;
  return Open(text, options);
}

int32_t CAdoConnection::IsOpen() {
  if (!connection_) return 0;
  try {
    int32_t state = db::kStateClosed;
    db::CheckStatus(connection_->GetState(&state));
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
  connection_.reset();
}

std::string CAdoConnection::GetErrorText() {
  std::string text;
  if (!connection_) return text;
  try {
    for (int32_t i = 0;; ++i) {
      int32_t count = 0;
      db::CheckStatus(connection_->GetErrorCount(&count));
      if (i >= count) break;
      db::ClientError error;
      db::CheckStatus(connection_->GetError(i, &error));
      // Each text goes in as "%s" would put it: up to its first NUL.
      text += "Description: ";
      text += base::WideToAnsi(error.description).c_str();
      text += "\r\nState: ";
      text += base::WideToAnsi(error.sql_state).c_str();
      text += ", Native: " + std::to_string(error.native_error) + ", Source: ";
      text += base::WideToAnsi(error.source).c_str();
      text += "\r\n";
    }
  } catch (const db::ComError&) {
  } catch (const std::exception&) {
  }
  return text;
}

db::ConnectionClient* CAdoConnection::GetConnectionObject() { return connection_.get(); }
