// A scripted database client for unit tests: while a ScriptedClient lives, the
// names "ADODB.Connection" and "ADODB.Recordset" create scripted objects that
// record what the db/ layer hands them and answer from tables the test gives.
//
//   ScriptedClient client;
//   client.script().tables["filterKeyList"] =
//       ScriptedTable::Texts({"filterKeyword"}, {{"abc"}, {"def"}});
//   client.script().failing_queries.push_back("filterDomainList");
//   ... run the code under test ...
//   EXPECT_EQ(client.connection_opens()[0].connection_text, "Provider=...");
//   EXPECT_EQ(client.recordset_opens()[0].parameters, std::vector<std::string>{"192.0.2.10"});
//
// Texts crossing the client boundary are UTF-16; the records hold them as
// UTF-8, and table keys and column names are matched against UTF-8 (ASCII in
// practice), so tests can compare with plain literals.
//
// Semantics, close to the real client's:
// - Connection Open clears the error list, then gives `open_status`; a
//   negative status puts `open_errors` on the list. Status 0 or positive
//   leaves the connection open.
// - Recordset Open clears the connection's error list and fails with
//   kClosed when the connection is not open. A statement that contains a
//   text of `failing_queries` fails with `query_status` and `query_errors`.
//   Otherwise the rows are those of the first entry of `tables` whose key the
//   statement contains (the map's order), or `default_table`. The cursor
//   stands on the first row (EOF at once for no rows).
// - MoveNext after the last row, and GetCollect after the last row, give
//   kNoCurrentRecord; an unknown column (ASCII case-insensitive) kNotFound.
// - Objects made while the ScriptedClient lives must be destroyed before it.
#ifndef HOSTCFG_TESTING_SCRIPTED_CLIENT_H_
#define HOSTCFG_TESTING_SCRIPTED_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "db/variant.h"

namespace scripted {

/// Rows of one result: values in the order of `columns`.
struct ScriptedTable {
  std::vector<std::string> columns;
  std::vector<std::vector<db::Variant>> rows;

  /// A table of text values (UTF-8, stored as VT_BSTR).
  static ScriptedTable Texts(std::vector<std::string> columns,
                             const std::vector<std::vector<std::string>>& rows);
};

/// What the scripted objects do. Change it at any time; it is read at each call.
struct ClientScript {
  bool create_connection = true;  // false: "ADODB.Connection" creates nothing
  bool create_recordset = true;   // false: "ADODB.Recordset" creates nothing

  db::Status open_status = db::kOk;
  std::vector<db::ClientError> open_errors;  // listed after a failed open

  std::map<std::string, ScriptedTable> tables;  // key: a text the statement contains
  ScriptedTable default_table;
  std::vector<std::string> failing_queries;  // texts a failing statement contains
  db::Status query_status = db::kFail;
  std::vector<db::ClientError> query_errors;  // listed after a failed query

  // Fault injection by row index (0-based; rows.size() is the end); -1: none.
  int eof_fail_row = -1;        // GetEOF fails while the cursor is on this row
  int field_fail_row = -1;      // GetCollect fails on this row
  std::string field_fail_name;  // ... for this field only (empty: every field)
  // The failing GetCollect throws std::bad_alloc instead of giving kFail.
  bool field_fail_out_of_memory = false;
  int move_next_fail_row = -1;  // MoveNext fails (and stays put) on this row
  int error_fail_index = -1;    // GetError fails for this list position
};

struct ConnectionOpenRecord {
  std::string connection_text;
};

struct RecordsetOpenRecord {
  std::string source;
  bool has_connection = false;  // a scripted connection object was handed over
  std::vector<std::string> parameters;
};

/// Registers the scripted client for its lifetime; unregisters it after.
class ScriptedClient {
 public:
  ScriptedClient();
  ~ScriptedClient();
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  ClientScript& script();

  /// Every client call in order, e.g. "Connection.Open", "Connection.GetState",
  /// "Recordset.Open", "Recordset.GetCollect(name)", "Recordset.Close".
  const std::vector<std::string>& calls() const;
  /// calls() without the reads (GetState, GetEOF, GetErrorCount,
  /// GetError): what the layer did rather than what it asked.
  std::vector<std::string> actions() const;
  const std::vector<ConnectionOpenRecord>& connection_opens() const;
  const std::vector<RecordsetOpenRecord>& recordset_opens() const;
  /// Forgets the calls and opens recorded so far.
  void ClearRecords();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace scripted

#endif  // HOSTCFG_TESTING_SCRIPTED_CLIENT_H_
