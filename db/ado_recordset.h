// CAdoRecordset: one query result at a time on a CAdoConnection, a thin shell
// over the client result set made by name ("ADODB.Recordset"). Every
// operation catches what its client calls raise and gives an integer result;
// only std::bad_alloc goes through, to the entry.
//
//   CAdoRecordset rs;
//   rs.SetConnection(&connection);  // only a connection whose Open gave 1
//   if (rs.Open("select a from t where host=?", {host}) == 1) {
//     rs.MoveFirst();
//     while (rs.IsEOF() == 0) {
//       std::string a;
//       rs.GetFieldText("a", a);
//       rs.MoveNext();
//     }
//   }
#ifndef HOSTCFG_DB_ADO_RECORDSET_H_
#define HOSTCFG_DB_ADO_RECORDSET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/ado_connection.h"
#include "db/db_client.h"

class CAdoRecordset {
 public:
  /// Creates the client result-set object; without one, Open gives 0 and
  /// IsEOF non-zero.
  CAdoRecordset();
  virtual ~CAdoRecordset();
  CAdoRecordset(const CAdoRecordset&) = delete;
  CAdoRecordset& operator=(const CAdoRecordset&) = delete;

  /// Links the connection queries run on. Not owned: it must outlive every
  /// later call.
  void SetConnection(CAdoConnection* connection);

  /// Runs `sql` (ANSI bytes) with `parameters` bound, in order, to its "?"
  /// markers. An empty `sql` runs the last statement again with the
  /// parameters it was given. A result still open is closed first. 1 when the
  /// client ran the query (status 0 or positive); 0 when there is no
  /// connection link, no client object or no statement (the client is then
  /// not called), or when the client refuses the query (the connection's
  /// GetErrors tells why). The rows are read forward, once, and never edited.
  int32_t Open(const std::string& sql, const std::vector<std::string>& parameters = {});
  /// The client's state bits; -1 without object or when they cannot be read.
  int32_t GetState();
  /// 1 when bit 0 of GetState is set (so also when the state cannot be read).
  int32_t IsOpen();
  /// 1 when the client moved, 0 on failure or without object. A failed
  /// MoveNext also ends the walk: IsEOF gives non-zero until the result is
  /// opened again or moved back to its first row.
  int32_t MoveFirst();
  int32_t MoveNext();
  /// -1 after the last row, 0 on a row. Also -1 when the end cannot be read,
  /// when there is no client object, and after a failed MoveNext, so that a
  /// walk that loops until IsEOF cannot run forever.
  int32_t IsEOF();
  /// Writes the text of the named field (ASCII case-insensitive) of the
  /// current row into `text` and gives 1. Gives 0 and leaves `text` as it was
  /// after the last row, for an unknown field, a failed read, or a value that
  /// cannot be converted. On a result that is not open it also gives the
  /// "connection may be lost" notice (db/notice.h).
  int32_t GetFieldText(std::string_view field_name, std::string& text);

  /// How a field read ended; only kRead writes the text.
  enum class FieldRead {
    kRead,
    kNotOpen,      // the result is not open (the notice was given)
    kNoRow,        // the cursor stands after the last row
    kNoSuchField,  // the result has no field of that name
    kUnreadable,   // the value could not be read or converted
  };
  /// GetFieldText, telling why a read gave nothing. A name the result lacks
  /// is also kept as MissingField.
  FieldRead ReadFieldText(std::string_view field_name, std::string& text);
  /// As GetFieldText, but a text value is taken whole, a NUL and what follows
  /// it included, so that a caller can refuse it instead of reading the part
  /// before the NUL as the value.
  int32_t GetFieldWholeText(std::string_view field_name, std::string& text);
  /// As ReadFieldText, but a name the result lacks is not kept as
  /// MissingField: for a column a caller uses only where the result has it.
  FieldRead ReadOptionalFieldText(std::string_view field_name, std::string& text);
  /// As ReadOptionalFieldText, for a field read as a whole number: when the
  /// client hands the value over as an integer, it goes to `*number` with
  /// `*is_number` true and `text` is left as it was; otherwise `*is_number`
  /// is false and `text` gets the value's text, to be parsed as the caller
  /// parses it. The integer is what the text would have spelled.
  FieldRead ReadOptionalFieldNumber(std::string_view field_name, int64_t* number, bool* is_number,
                                    std::string& text) {
    return ReadOptionalFieldNumber(KeyOf(field_name), number, is_number, text);
  }
  /// The first field name asked since the last Open that the result does not
  /// have; empty when every field asked was there.
  const std::string& MissingField() const { return missing_field_; }

  /// As GetFieldText, but the value's Unicode text as the client hands it
  /// over, before any code-page conversion (which would turn characters the
  /// code page lacks into "?"). A value that is not text gives the UTF-16 of
  /// its GetFieldText form; NULL gives the empty text.
  int32_t GetFieldWideText(const std::string& field_name, std::u16string& text) {
    return GetFieldWideText(KeyOf(field_name), text);
  }

  /// A field name taken once for a walk that reads it on every row: the
  /// reads below that take its key do not look the name up again, and its
  /// column is found once per result. Valid for the life of this object.
  struct FieldKey {
    uint32_t index;
  };
  FieldKey KeyOf(std::string_view field_name);
  int32_t GetFieldWholeText(FieldKey field, std::string& text);
  int32_t GetFieldWideText(FieldKey field, std::u16string& text);
  /// GetFieldWideText without the widening where the client hands the text
  /// over as UTF-8 (the embedded client does): then `*utf8` is its bytes as
  /// the client holds them, valid until the cursor moves, the result closes
  /// or the field is read again, `*is_utf8` is true and `wide` is left as
  /// it was. Otherwise `*is_utf8` is false and `wide` gets what
  /// GetFieldWideText gives.
  int32_t GetFieldUnicodeText(FieldKey field, std::string_view* utf8, bool* is_utf8,
                              std::u16string& wide);
  FieldRead ReadOptionalFieldNumber(FieldKey field, int64_t* number, bool* is_number,
                                    std::string& text);
  /// Closes an open result; errors are dropped.
  void Close();
  /// Closes, then drops the client object for good.
  void Release();

 private:
  CAdoConnection* connection_ = nullptr;
  std::unique_ptr<db::RecordsetClient> recordset_;
  std::string statement_;
  std::vector<std::string> parameters_;
  std::string missing_field_;
  bool walk_failed_ = false;  // a MoveNext failed since the last Open or MoveFirst

  // A field name asked of this object: the client's form of it, converted
  // once and kept, and its column in the current result, looked up on the
  // first read after each Open (a walk asks the same few names on every row).
  struct Field {
    static constexpr int32_t kUnresolved = -2;
    static constexpr int32_t kMissing = -3;  // the result has no such field
    std::string name;
    std::u16string wide;
    int32_t column = kUnresolved;  // -1: read by name (FindColumn's default)
  };
  // Reads the field of `key` in the current row: kRead with the client's
  // value in raw_ (or, for RawValue::Form::kVariant, in value_), or why there
  // is none (a missing field is kept as MissingField unless `optional`).
  FieldRead Collect(FieldKey key, bool optional);
  // The text of the value Collect read, as GetFieldText (or, `whole`,
  // GetFieldWholeText) gives it. On a raise `text` is as it was.
  void CollectedText(bool whole, std::string& text);
  FieldRead ReadField(FieldKey key, bool whole, bool optional, std::string& text);
  // The value Collect read as GetFieldWideText gives it, into `text`.
  void WideOfCollected(std::u16string& text);
  std::vector<Field> fields_;
  db::RawValue raw_;
  // Reused from field to field, so that reading a row allocates nothing once
  // the values are no longer than earlier ones.
  db::Variant value_;
  std::string text_;
};

#endif  // HOSTCFG_DB_ADO_RECORDSET_H_
