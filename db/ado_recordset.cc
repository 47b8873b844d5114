#include "db/ado_recordset.h"

#include <charconv>

#include "db/client_factory.h"
#include "db/com_error.h"
#include "db/notice.h"
#include "db/variant_to_text.h"
#include "os/system/code_page.h"
#include "text/utf.h"

namespace {

// The notice for a field asked of a result that is not open, in GBK:
// caption "提示", message "数据库可能已经断开,\r\n请重新连接、然后重试.".
constexpr char kNoticeCaption[] = "\xcc\xe1\xca\xbe";
constexpr char kNoticeMessage[] =
    "\xca\xfd\xbe\xdd\xbf\xe2\xbf\xc9\xc4\xdc\xd2\xd1\xbe\xad\xb6\xcf\xbf\xaa,\r\n"
    "\xc7\xeb\xd6\xd8\xd0\xc2\xc1\xac\xbd\xd3\xa1\xa2\xc8\xbb\xba\xf3\xd6\xd8\xca\xd4.";

// The text VariantToText gives an integer value: plain decimal digits.
void IntegerText(int64_t number, std::string* text) {
  // A 64-bit value needs at most 20 characters, sign included, so to_chars cannot run out of room
  // here.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  text->assign(digits, end.ptr);
}

}  // namespace

CAdoRecordset::CAdoRecordset() : recordset_(db::CreateRecordsetByName("ADODB.Recordset")) {}

CAdoRecordset::~CAdoRecordset() { Release(); }

// Only the pointer is kept: the connection must outlive its use here, and Open asks it for the
// client object each time.
void CAdoRecordset::SetConnection(CAdoConnection* connection) { connection_ = connection; }

int32_t CAdoRecordset::Open(const std::string& sql, const std::vector<std::string>& parameters) {
  missing_field_.clear();
  for (Field& field : fields_) field.column = Field::kUnresolved;
  // An empty `sql` runs the stored statement again with its stored parameters; the `parameters`
  // passed with it are ignored.
  if (!sql.empty() && sql[0] != '\0') {
    statement_ = sql;
    parameters_ = parameters;
  }
  if (connection_ == nullptr || !recordset_ || statement_.empty()) return 0;
  return db::OrOnFailure(0, [&] {
    if (IsOpen() == 1) Close();
    walk_failed_ = false;
    db::ConnectionClient* active = connection_->GetConnectionObject();
    if (active == nullptr) throw db::ComError(db::kClosed);
    db::CheckStatus(recordset_->Open(base::AnsiToWide(statement_), active, parameters_));
    return 1;
  });
}

int32_t CAdoRecordset::GetState() {
  if (!recordset_) return -1;
  try {
    int32_t state = db::kStateClosed;
    db::CheckStatus(recordset_->GetState(&state));
    return state;
  } catch (const db::ComError&) {
    return -1;
  }
}

int32_t CAdoRecordset::IsOpen() {
  if (!recordset_) return 0;
  return (GetState() & db::kStateOpen) != 0 ? 1 : 0;
}

int32_t CAdoRecordset::MoveFirst() {
  if (!recordset_) return 0;
  try {
    db::CheckStatus(recordset_->MoveFirst());
    // Back on the first row, the walk can start over, so the mark left by a failed MoveNext is
    // lifted.
    walk_failed_ = false;
    return 1;
  } catch (const db::ComError&) {
    return 0;
  }
}

int32_t CAdoRecordset::MoveNext() {
  if (!recordset_) return 0;
  try {
    db::CheckStatus(recordset_->MoveNext());
    return 1;
  } catch (const db::ComError&) {
    // The cursor may not have moved; a walk that went on would read the same
    // row again and again.
    walk_failed_ = true;
    return 0;
  }
}

int32_t CAdoRecordset::IsEOF() {
  // After a failed step this gives a nonzero value without asking the client, so a loop that runs
  // until IsEOF is nonzero ends; MoveFirst or Open clears the mark.
  if (!recordset_ || walk_failed_) return -1;
  try {
    int16_t eof = 0;
    db::CheckStatus(recordset_->GetEOF(&eof));
    return eof;
  } catch (const db::ComError&) {
    return -1;
  }
}

int32_t CAdoRecordset::GetFieldText(std::string_view field_name, std::string& text) {
  return ReadField(KeyOf(field_name), false, false, text) == FieldRead::kRead ? 1 : 0;
}

int32_t CAdoRecordset::GetFieldWholeText(std::string_view field_name, std::string& text) {
  return GetFieldWholeText(KeyOf(field_name), text);
}

int32_t CAdoRecordset::GetFieldWholeText(FieldKey field, std::string& text) {
  return ReadField(field, true, false, text) == FieldRead::kRead ? 1 : 0;
}

CAdoRecordset::FieldRead CAdoRecordset::ReadFieldText(std::string_view field_name,
                                                      std::string& text) {
  return ReadField(KeyOf(field_name), false, false, text);
}

CAdoRecordset::FieldRead CAdoRecordset::ReadOptionalFieldText(std::string_view field_name,
                                                              std::string& text) {
  return ReadField(KeyOf(field_name), false, true, text);
}

CAdoRecordset::FieldKey CAdoRecordset::KeyOf(std::string_view field_name) {
  // A name is searched for in order and added once; entries keep their index here, also across
  // Open, so a key held by a caller stays usable. The match is exact, so "Id" and "id" get
  // separate entries.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == field_name) return {static_cast<uint32_t>(i)};
  }
  Field field;
  field.name = std::string(field_name);
  field.wide = base::AnsiToWide(field_name);
  fields_.push_back(std::move(field));
  return {static_cast<uint32_t>(fields_.size() - 1)};
}

// Fetches one field of the current row by the shortest way known. A resolved column goes straight
// to the read; otherwise the end of the rows is checked and an unresolved name is looked up. After
// that lookup, the column holds a number from 0 up, kMissing for a name not in the result, or -1
// for one that has to be read by name.
CAdoRecordset::FieldRead CAdoRecordset::Collect(FieldKey key, bool optional) {
  if (!recordset_) throw db::ComError(db::kClosed);
  Field& field = fields_[key.index];
  // Reset before each read, because GetCollect does not take `raw_` and a form left by an earlier
  // field would be used for this one.
  raw_.form = db::RawValue::Form::kVariant;
  if (field.column >= 0) {
    // A column read tells the end of the rows itself.
    const db::Status status = recordset_->GetCollectAt(field.column, &value_, &raw_);
    if (status == db::kNoCurrentRecord) return FieldRead::kNoRow;
    db::CheckStatus(status);
    return FieldRead::kRead;
  }
  int16_t eof = 0;
  db::CheckStatus(recordset_->GetEOF(&eof));
  if (eof != 0) return FieldRead::kNoRow;
  if (field.column == Field::kUnresolved) {
    int32_t column = -1;
    const db::Status found = recordset_->FindColumn(field.wide, &column);
    if (found == db::kNotFound) {
      field.column = Field::kMissing;
    } else {
      db::CheckStatus(found);
      field.column = column >= 0 ? column : -1;
    }
  }
  // Serves kMissing, where neither read below runs, so the known answer costs no further lookup.
  db::Status status = db::kNotFound;
  if (field.column >= 0) {
    status = recordset_->GetCollectAt(field.column, &value_, &raw_);
  } else if (field.column == -1) {
    status = recordset_->GetCollect(field.wide, &value_);
  }
  if (status == db::kNotFound) {
    // The first required name that is missing is kept until the next Open; optional ones are not
    // recorded.
    if (!optional && missing_field_.empty()) missing_field_ = field.name;
    return FieldRead::kNoSuchField;
  }
  db::CheckStatus(status);
  return FieldRead::kRead;
}

void CAdoRecordset::CollectedText(bool whole, std::string& text) {
  switch (raw_.form) {
    case db::RawValue::Form::kUtf8: {
      // The text of the VT_BSTR the client would have given, in one step to
      // the code page (none for ASCII). Up to the first NUL unless whole, as
      // from the UTF-16: a NUL byte is a NUL unit, and no sequence before it
      // reads differently for being cut there.
      std::string_view utf8 = raw_.utf8;
      if (!whole) utf8 = utf8.substr(0, utf8.find('\0'));
      base::Utf8ToAnsi(utf8, &text);
      return;
    }
    case db::RawValue::Form::kInteger:
      IntegerText(raw_.integer, &text);
      return;
    case db::RawValue::Form::kVariant:
      // Made apart and then swapped in, so `text` is untouched when the
      // conversion raises; the swap hands its old room back for the next
      // field.
      if (whole) {
        VariantToWholeText(value_, &text_);
      } else {
        VariantToText(value_, &text_);
      }
      text.swap(text_);
      return;
  }
}

// `text` is written only after a successful fetch, so a missing field or the end of the rows
// leaves the caller's old text in place.
CAdoRecordset::FieldRead CAdoRecordset::ReadField(FieldKey field, bool whole, bool optional,
                                                  std::string& text) {
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return FieldRead::kNotOpen;
  }
  return db::OrOnFailure(FieldRead::kUnreadable, [&] {
    const FieldRead read = Collect(field, optional);
    if (read == FieldRead::kRead) CollectedText(whole, text);
    return read;
  });
}

// Integers skip the detour through text: `number` is set only when the client gives the integer
// form. A value in another form arrives in `text`, even if it is all digits, so the caller must
// look at `is_number` before using either.
CAdoRecordset::FieldRead CAdoRecordset::ReadOptionalFieldNumber(FieldKey field, int64_t* number,
                                                                bool* is_number,
                                                                std::string& text) {
  *is_number = false;
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return FieldRead::kNotOpen;
  }
  return db::OrOnFailure(FieldRead::kUnreadable, [&] {
    const FieldRead read = Collect(field, true);
    if (read != FieldRead::kRead) return read;
    if (raw_.form == db::RawValue::Form::kInteger) {
      *number = raw_.integer;
      *is_number = true;
    } else {
      CollectedText(false, text);
    }
    return read;
  });
}

int32_t CAdoRecordset::GetFieldWideText(FieldKey field, std::u16string& text) {
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return 0;
  }
  return db::OrOnFailure(0, [&] {
    if (Collect(field, false) != FieldRead::kRead) return 0;
    WideOfCollected(text);
    return 1;
  });
}

void CAdoRecordset::WideOfCollected(std::u16string& text) {
  switch (raw_.form) {
    case db::RawValue::Form::kUtf8:
      base::Utf8ToUtf16(raw_.utf8, &text);
      break;
    case db::RawValue::Form::kInteger: {
      std::string digits;
      IntegerText(raw_.integer, &digits);
      text = base::AnsiToWide(digits);
      break;
    }
    case db::RawValue::Form::kVariant:
      // The text of the reused value is swapped out: a walk that reads one
      // field a row allocates only when a text outgrows the others.
      if ((value_.vt == db::VT_BSTR || value_.vt == db::VT_LPWSTR) && !value_.str_null) {
        text.swap(value_.str);
      } else if (value_.vt == db::VT_BSTR || value_.vt == db::VT_LPWSTR) {
        text.clear();
      } else {
        text = base::AnsiToWide(VariantToText(value_));
      }
      break;
  }
}

int32_t CAdoRecordset::GetFieldUnicodeText(FieldKey field, std::string_view* utf8, bool* is_utf8,
                                           std::u16string& wide) {
  *is_utf8 = false;
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return 0;
  }
  return db::OrOnFailure(0, [&] {
    if (Collect(field, false) != FieldRead::kRead) return 0;
    if (raw_.form == db::RawValue::Form::kUtf8) {
      *utf8 = raw_.utf8;
      *is_utf8 = true;
    } else {
      WideOfCollected(wide);
    }
    return 1;
  });
}

void CAdoRecordset::Close() {
  if (!recordset_) return;
  try {
    int32_t state = db::kStateClosed;
    db::CheckStatus(recordset_->GetState(&state));
    // Compares with closed instead of testing the open bit, so a result in another state is closed
    // too.
    if (state != db::kStateClosed) db::CheckStatus(recordset_->Close());
  } catch (const db::ComError&) {
  }
}

void CAdoRecordset::Release() {
  if (IsOpen() == 1) Close();
  recordset_.reset();
}
