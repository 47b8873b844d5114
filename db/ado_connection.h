// CAdoConnection: one connection to the platform's database, a thin shell over
// the client connection made by name ("ADODB.Connection", db/client_factory.h).
//
// Every operation catches what its client calls raise and gives an integer
// result; nothing here prints. Only std::bad_alloc goes through, to the
// entry, which ends the run on it. The client's error list of a failed
// open or query stays readable (GetErrors).
//
//   CAdoConnection connection;
//   if (connection.IsOpen() == 0 &&
//       connection.Open(server, database, user, password) == 1) { ... }
#ifndef HOSTCFG_DB_ADO_CONNECTION_H_
#define HOSTCFG_DB_ADO_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db_client.h"

namespace db {

/// One entry of a connection's error list, its texts in the code page.
struct ErrorEntry {
  std::string description;
  std::string sql_state;
  int32_t native_error = 0;
  std::string source;
};

}  // namespace db

class CAdoConnection {
 public:
  /// Creates the client connection object; when none can be made the object
  /// stays without one and every operation answers as for a closed
  /// connection (Open 0, IsOpen 0, GetErrors empty).
  CAdoConnection();
  virtual ~CAdoConnection();
  CAdoConnection(const CAdoConnection&) = delete;
  CAdoConnection& operator=(const CAdoConnection&) = delete;

  /// Opens with `connection_text` (ANSI bytes), or, when it is empty, with the
  /// last non-empty text given before. An open connection is closed first.
  /// The login travels in the text; the client opens synchronously. 1 when
  /// the client reports status 0; 0 otherwise (also for a positive status,
  /// no stored text, or no client object).
  int32_t Open(const std::string& connection_text);
  /// Open with "Provider=SQLOLEDB.1; Data Source=<server>; Initial Catalog=
  /// <database>; User ID=<user>; PWD=<password>", each value quoted where it
  /// holds ";", a quote or an outer blank (db/connection_text.h), so that no
  /// value can end early or add an attribute.
  int32_t Open(std::string server, std::string database, std::string user, std::string password);
  /// 1 while the client reports the connection open, read afresh every time;
  /// 0 otherwise or when the state cannot be read.
  int32_t IsOpen();
  /// Closes an open connection; errors are dropped.
  void Close();
  /// Closes, then drops the client object for good.
  void Release();
  /// The client's error list, in list order; empty when there are none or no
  /// client object. An error while reading ends the list early.
  std::vector<db::ErrorEntry> GetErrors();
  /// The client object, for the result set to run its queries on; null
  /// without one. Owned by this object.
  db::ConnectionClient* GetConnectionObject();

 private:
  std::string connection_string_;
  std::unique_ptr<db::ConnectionClient> connection_;
};

#endif  // HOSTCFG_DB_ADO_CONNECTION_H_
