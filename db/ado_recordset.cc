#include "db/ado_recordset.h"

#include "base/code_page.h"
#include "db/client_factory.h"
#include "db/com_error.h"
#include "db/notice.h"
#include "db/variant_to_text.h"

namespace {

// The notice for a field asked of a result that is not open, in GBK:
// caption "提示", message "数据库可能已经断开,\r\n请重新连接、然后重试.".
constexpr char kNoticeCaption[] = "\xcc\xe1\xca\xbe";
constexpr char kNoticeMessage[] =
    "\xca\xfd\xbe\xdd\xbf\xe2\xbf\xc9\xc4\xdc\xd2\xd1\xbe\xad\xb6\xcf\xbf\xaa,\r\n"
    "\xc7\xeb\xd6\xd8\xd0\xc2\xc1\xac\xbd\xd3\xa1\xa2\xc8\xbb\xba\xf3\xd6\xd8\xca\xd4.";

}  // namespace

CAdoRecordset::CAdoRecordset() : recordset_(db::CreateRecordsetByName("ADODB.Recordset")) {}

CAdoRecordset::~CAdoRecordset() { Release(); }

void CAdoRecordset::SetConnection(CAdoConnection* connection) { connection_ = connection; }

int32_t CAdoRecordset::Open(const std::string& sql, const std::vector<std::string>& parameters) {
  missing_field_.clear();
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
  return ReadField(field_name, false, false, text) == FieldRead::kRead ? 1 : 0;
}

int32_t CAdoRecordset::GetFieldWholeText(std::string_view field_name, std::string& text) {
  return ReadField(field_name, true, false, text) == FieldRead::kRead ? 1 : 0;
}

const std::u16string& CAdoRecordset::WideFieldName(std::string_view field_name) {
  for (const auto& name : wide_names_) {
    if (name.first == field_name) return name.second;
  }
  wide_names_.emplace_back(std::string(field_name), base::AnsiToWide(field_name));
  return wide_names_.back().second;
}

CAdoRecordset::FieldRead CAdoRecordset::ReadFieldText(std::string_view field_name,
                                                      std::string& text) {
  return ReadField(field_name, false, false, text);
}

CAdoRecordset::FieldRead CAdoRecordset::ReadOptionalFieldText(std::string_view field_name,
                                                              std::string& text) {
  return ReadField(field_name, false, true, text);
}

CAdoRecordset::FieldRead CAdoRecordset::ReadField(std::string_view field_name, bool whole,
                                                  bool optional, std::string& text) {
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return FieldRead::kNotOpen;
  }
  return db::OrOnFailure(FieldRead::kUnreadable, [&] {
    if (!recordset_) throw db::ComError(db::kClosed);
    int16_t eof = 0;
    db::CheckStatus(recordset_->GetEOF(&eof));
    if (eof != 0) return FieldRead::kNoRow;
    // A whole text may come as UTF-8, and then goes to the code page in one
    // step (none for ASCII).
    bool in_utf8 = false;
    const db::Status status =
        whole ? recordset_->GetCollectUtf8(WideFieldName(field_name), &value_, &utf8_, &in_utf8)
              : recordset_->GetCollect(WideFieldName(field_name), &value_);
    if (status == db::kNotFound) {
      if (!optional && missing_field_.empty()) missing_field_ = std::string(field_name);
      return FieldRead::kNoSuchField;
    }
    db::CheckStatus(status);
    // Made apart and then swapped in, so `text` is untouched when the
    // conversion raises; the swap hands its old room back for the next field.
    if (in_utf8) {
      base::Utf8ToAnsi(utf8_, &text_);
    } else if (whole) {
      VariantToWholeText(value_, &text_);
    } else {
      VariantToText(value_, &text_);
    }
    text.swap(text_);
    return FieldRead::kRead;
  });
}

int32_t CAdoRecordset::GetFieldWideText(const std::string& field_name, std::u16string& text) {
  if (IsOpen() == 0) {
    db::ShowNotice(kNoticeCaption, kNoticeMessage);
    return 0;
  }
  return db::OrOnFailure(0, [&] {
    if (!recordset_) throw db::ComError(db::kClosed);
    int16_t eof = 0;
    db::CheckStatus(recordset_->GetEOF(&eof));
    if (eof != 0) return 0;
    // Into the reused value, whose text is then swapped out: a walk that
    // reads one field a row allocates only when a text outgrows the others.
    const db::Status status = recordset_->GetCollect(WideFieldName(field_name), &value_);
    if (status == db::kNotFound) {
      if (missing_field_.empty()) missing_field_ = field_name;
      return 0;
    }
    db::CheckStatus(status);
    if ((value_.vt == db::VT_BSTR || value_.vt == db::VT_LPWSTR) && !value_.str_null) {
      text.swap(value_.str);
    } else if (value_.vt == db::VT_BSTR || value_.vt == db::VT_LPWSTR) {
      text.clear();
    } else {
      text = base::AnsiToWide(VariantToText(value_));
    }
    return 1;
  });
}

void CAdoRecordset::Close() {
  if (!recordset_) return;
  try {
    int32_t state = db::kStateClosed;
    db::CheckStatus(recordset_->GetState(&state));
    if (state != db::kStateClosed) db::CheckStatus(recordset_->Close());
  } catch (const db::ComError&) {
  }
}

void CAdoRecordset::Release() {
  if (IsOpen() == 1) Close();
  recordset_.reset();
}
