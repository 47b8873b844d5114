/*
 * Stands in for the ADO client beneath the db/ layer: factories registered under the two ADO names
 * hand out fake connections and recordsets that answer from a script. The test's ScriptedClient,
 * the factories and the fake objects share one State, so a script change shows at the next call
 * and all calls land in one ordered log. A recordset opens only on an open scripted connection,
 * then walks its own copy of the chosen table with a row cursor. Each client method logs its call
 * before it checks anything, so refused calls are recorded too.
 */
#include "testing/scripted_client.h"

#include <new>
#include <utility>

#include "db/client_factory.h"
#include "text/ascii.h"
#include "text/utf.h"

namespace scripted {

// Held by shared_ptr in the factories and in each object they make, so it lasts as long as the
// last of them.
struct ScriptedClient::State {
  ClientScript script;
  std::vector<std::string> calls;
  std::vector<ConnectionOpenRecord> connection_opens;
  std::vector<RecordsetOpenRecord> recordset_opens;
  // The one error list, shared by the connection and the results run on it.
  std::vector<db::ClientError> errors;
};

namespace {

using State = ScriptedClient::State;
using db::Status;

constexpr char kConnectionName[] = "ADODB.Connection";
constexpr char kRecordsetName[] = "ADODB.Recordset";

bool EqualsAsciiFolded(const std::string& a, const std::string& b) {
  return base::EqualsIgnoringAsciiCase<char>(a, b);
}

class ScriptedConnection : public db::ConnectionClient {
 public:
  explicit ScriptedConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Status Open(const std::u16string& connection_text) override {
    state_->calls.push_back("Connection.Open");
    state_->connection_opens.push_back({base::Utf16ToUtf8(connection_text)});
    state_->errors.clear();
    Status status = state_->script.open_status;
    // Only a negative status is a failure, as with an HRESULT: a status of 1 leaves the error list
    // empty and the connection open.
    if (status < 0) {
      state_->errors = state_->script.open_errors;
    } else {
      open_ = true;
    }
    return status;
  }
  Status GetState(int32_t* state) override {
    state_->calls.push_back("Connection.GetState");
    *state = open_ ? db::kStateOpen : db::kStateClosed;
    return db::kOk;
  }
  Status Close() override {
    state_->calls.push_back("Connection.Close");
    if (!open_) return db::kClosed;
    open_ = false;
    return db::kOk;
  }
  Status GetErrorCount(int32_t* count) override {
    state_->calls.push_back("Connection.GetErrorCount");
    *count = static_cast<int32_t>(state_->errors.size());
    return db::kOk;
  }
  Status GetError(int32_t index, db::ClientError* error) override {
    state_->calls.push_back("Connection.GetError");
    // Tested before the range, so the scripted failure also applies to a position beyond the end
    // of the list.
    if (index == state_->script.error_fail_index) return db::kFail;
    if (index < 0 || static_cast<size_t>(index) >= state_->errors.size()) {
      return db::kInvalidArg;
    }
    *error = state_->errors[static_cast<size_t>(index)];
    return db::kOk;
  }

  bool is_open() const { return open_; }

 private:
  std::shared_ptr<State> state_;
  bool open_ = false;
};

class ScriptedRecordset : public db::RecordsetClient {
 public:
  explicit ScriptedRecordset(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Status Open(const std::u16string& source, db::ConnectionClient* connection,
              const std::vector<std::string>& parameters) override {
    state_->calls.push_back("Recordset.Open");
    // Gives null both for a null connection and for one of another class; either way the record
    // says has_connection = false and the open ends in kClosed.
    auto* scripted = dynamic_cast<ScriptedConnection*>(connection);
    std::string text = base::Utf16ToUtf8(source);
    state_->recordset_opens.push_back({text, scripted != nullptr, parameters});
    // Cleared before the checks below, so an open refused with kFail or kClosed leaves no errors
    // from an earlier statement on the list.
    state_->errors.clear();
    if (open_) return db::kFail;  // ADO refuses to open an open result
    if (scripted == nullptr || !scripted->is_open()) return db::kClosed;
    const ClientScript& script = state_->script;
    // Failing texts are tried before the tables, so a statement that matches both fails. The
    // cursor and table_ are not touched then, and the recordset stays closed.
    for (const std::string& failing : script.failing_queries) {
      if (text.find(failing) != std::string::npos) {
        state_->errors = script.query_errors;
        return script.query_status;
      }
    }
    // A copy: later changes to the script's tables do not reach a result that is already open.
    table_ = script.default_table;
    // The map is sorted by key, so a key that is a prefix of another wins. With "filterKey" and
    // "filterKeyList", a statement naming filterKeyList gets the table of "filterKey".
    for (const auto& entry : script.tables) {
      if (text.find(entry.first) != std::string::npos) {
        table_ = entry.second;
        break;
      }
    }
    row_ = 0;
    open_ = true;
    return db::kOk;
  }
  Status GetState(int32_t* state) override {
    state_->calls.push_back("Recordset.GetState");
    *state = open_ ? db::kStateOpen : db::kStateClosed;
    return db::kOk;
  }
  Status Close() override {
    state_->calls.push_back("Recordset.Close");
    if (!open_) return db::kClosed;
    open_ = false;
    table_ = ScriptedTable();
    return db::kOk;
  }
  Status MoveFirst() override {
    state_->calls.push_back("Recordset.MoveFirst");
    if (!open_) return db::kClosed;
    // Also succeeds on an empty result, where row 0 is already the end.
    row_ = 0;
    return db::kOk;
  }
  Status MoveNext() override {
    state_->calls.push_back("Recordset.MoveNext");
    if (!open_) return db::kClosed;
    // The end comes first, so move_next_fail_row has an effect only on a real row: with 2 rows, 0
    // or 1.
    if (AtEnd()) return db::kNoCurrentRecord;
    if (static_cast<int>(row_) == state_->script.move_next_fail_row) return db::kFail;
    ++row_;
    return db::kOk;
  }
  Status GetEOF(int16_t* eof) override {
    state_->calls.push_back("Recordset.GetEOF");
    if (!open_) return db::kClosed;
    // Unlike in MoveNext, the end position counts here: with 2 rows, eof_fail_row = 2 makes the
    // check after the last row fail. Otherwise the answer is a VARIANT_BOOL, where true is -1.
    if (static_cast<int>(row_) == state_->script.eof_fail_row) return db::kFail;
    *eof = AtEnd() ? -1 : 0;
    return db::kOk;
  }
  Status GetCollect(const std::u16string& field_name, db::Variant* value) override {
    std::string name = base::Utf16ToUtf8(field_name);
    state_->calls.push_back("Recordset.GetCollect(" + name + ")");
    if (!open_) return db::kClosed;
    // Guards the rows[row_] access below, and means that even an unknown column gives
    // kNoCurrentRecord at the end.
    if (AtEnd()) return db::kNoCurrentRecord;
    const ClientScript& script = state_->script;
    for (size_t column = 0; column < table_.columns.size(); ++column) {
      if (!EqualsAsciiFolded(table_.columns[column], name)) continue;
      // Reached only for a column the table has; an unknown name on the failing row still gives
      // kNotFound.
      if (static_cast<int>(row_) == script.field_fail_row &&
          (script.field_fail_name.empty() || EqualsAsciiFolded(script.field_fail_name, name))) {
        if (script.field_fail_out_of_memory) throw std::bad_alloc();
        return db::kFail;
      }
      // A row may be shorter than the column list: a missing trailing value reads as a
      // default-constructed Variant.
      const std::vector<db::Variant>& row = table_.rows[row_];
      *value = column < row.size() ? row[column] : db::Variant();
      return db::kOk;
    }
    return db::kNotFound;
  }

 private:
  bool AtEnd() const { return row_ >= table_.rows.size(); }

  std::shared_ptr<State> state_;
  bool open_ = false;
  ScriptedTable table_;
  size_t row_ = 0;
};

}  // namespace

// Row lengths are not checked against the columns, so a test can build short rows on purpose.
ScriptedTable ScriptedTable::Texts(std::vector<std::string> columns,
                                   const std::vector<std::vector<std::string>>& rows) {
  ScriptedTable table;
  table.columns = std::move(columns);
  for (const auto& row : rows) {
    std::vector<db::Variant> values;
    for (const std::string& text : row)
      values.push_back(db::Variant::Text(base::Utf8ToUtf16(text)));
    table.rows.push_back(std::move(values));
  }
  return table;
}

ScriptedClient::ScriptedClient() : state_(std::make_shared<State>()) {
  // The factories capture this copy rather than `this`, so they hold the State themselves. They
  // read the create flags at each creation, so a test can switch them after registering.
  std::shared_ptr<State> state = state_;
  db::RegisterConnectionFactory(kConnectionName,
                                [state]() -> std::unique_ptr<db::ConnectionClient> {
                                  if (!state->script.create_connection) return nullptr;
                                  return std::make_unique<ScriptedConnection>(state);
                                });
  db::RegisterRecordsetFactory(kRecordsetName, [state]() -> std::unique_ptr<db::RecordsetClient> {
    if (!state->script.create_recordset) return nullptr;
    return std::make_unique<ScriptedRecordset>(state);
  });
}

// Registration is by fixed name, so two ScriptedClient objects must not overlap: the end of either
// one clears both names.
ScriptedClient::~ScriptedClient() {
  db::RegisterConnectionFactory(kConnectionName, nullptr);
  db::RegisterRecordsetFactory(kRecordsetName, nullptr);
}

ClientScript& ScriptedClient::script() { return state_->script; }

const std::vector<std::string>& ScriptedClient::calls() const { return state_->calls; }

// Names are compared whole, so "Recordset.GetCollect(name)" is not taken for a read and stays in
// the result, as do the opens, closes and moves.
std::vector<std::string> ScriptedClient::actions() const {
  static const char* const kReads[] = {"Connection.GetState", "Recordset.GetState",
                                       "Recordset.GetEOF", "Connection.GetErrorCount",
                                       "Connection.GetError"};
  std::vector<std::string> result;
  for (const std::string& call : state_->calls) {
    bool read = false;
    for (const char* name : kReads) read = read || call == name;
    if (!read) result.push_back(call);
  }
  return result;
}

const std::vector<ConnectionOpenRecord>& ScriptedClient::connection_opens() const {
  return state_->connection_opens;
}

const std::vector<RecordsetOpenRecord>& ScriptedClient::recordset_opens() const {
  return state_->recordset_opens;
}

// Leaves the script and the current error list alone, so open objects carry on as before.
// References obtained from calls() or the open records stay valid and now show empty lists.
void ScriptedClient::ClearRecords() {
  state_->calls.clear();
  state_->connection_opens.clear();
  state_->recordset_opens.clear();
}

}  // namespace scripted
