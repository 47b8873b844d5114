#include "cfg/cfg_reader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "os/files/regular_file.h"
#include "text/ascii.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What may stand before a word for it to count as a whole word.
bool IsSeparator(char c) { return IsBlank(c) || IsLineBreak(c); }
// What must stand after a word for it to count as a whole word.
bool IsTerminator(char c) { return IsSeparator(c) || c == '='; }

}  // namespace

CCfgReader::CCfgReader() = default;

CCfgReader::~CCfgReader() { Unload(); }

int32_t CCfgReader::Load(const char* path) {
  Unload();
  if (path == nullptr) return -1;
  path_ = path;

  // Only a regular file is read: a FIFO would block the open, a device would
  // never end. The length is kept in 32 bits, and the buffers hold one byte
  // more. A read that fails part-way is no failure: the text is what was
  // read.
  std::string bytes;
  base::ReadStatus status = base::ReadRegularFile(path_, &bytes, UINT32_MAX - 1);
  if (status != base::ReadStatus::kOk && status != base::ReadStatus::kReadError) return -1;
  // A UTF-8 byte order mark, which Windows editors put at the start of a
  // file they save, is no part of the first line: left there, it would hide
  // the first section's name.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(bytes).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.erase(0, kByteOrderMark.size());
  }
  text_.assign(bytes.begin(), bytes.end());
  text_.push_back('\0');
  std::string().swap(bytes);
  folded_ = text_;
  FoldCase(folded_.data(), folded_.size());
  length_ = static_cast<uint32_t>(text_.size() - 1);
  loaded_ = 1;
  return 0;
}

void CCfgReader::Unload() {
  std::vector<char>().swap(text_);
  std::vector<char>().swap(folded_);
  path_.clear();
  length_ = 0;
  loaded_ = 0;
}

int32_t CCfgReader::IsLoaded() const { return loaded_; }

int32_t CCfgReader::GetString(const char* section, const char* key, char* dest, uint32_t capacity,
                              const char* default_value) {
  if (capacity == 0) return 0;
  int32_t n = Lookup(section, key, dest, capacity);
  if (n != 0) return n;

  // Missing, empty, or emptied by the high-byte rule: the default, cut to
  // fit, with the rest of the destination cleared.
  if (default_value == nullptr) default_value = "";
  size_t copied = strnlen(default_value, capacity - 1);
  std::memcpy(dest, default_value, copied);
  std::memset(dest + copied, 0, capacity - copied);
  return static_cast<int32_t>(copied);
}

int32_t CCfgReader::Lookup(const char* section, const char* key, char* dest, uint32_t capacity) {
  if (!loaded_ || section == nullptr || key == nullptr || dest == nullptr || capacity == 0) {
    return 0;
  }
  Range body;
  if (!FindSection(section, &body)) return 0;
  Range value;
  if (!FindKey(key, body.begin, body.end, &value)) return 0;

  size_t n = value.end - value.begin;
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dest, text_.data() + value.begin, n);
  dest[n] = '\0';

  // A destination filled to the brim may end in the lead byte of a
  // double-byte character cut in half; drop that byte rather than hand out
  // half a character.
  if (n == capacity - 1 && n >= 1 && static_cast<unsigned char>(dest[n - 1]) >= 0x80) {
    dest[n - 1] = '\0';
    return static_cast<int32_t>(n - 1);
  }
  return static_cast<int32_t>(n);
}

bool CCfgReader::FindSection(const char* name, Range* body) const {
  std::string pattern = std::string("[") + name + "]";
  FoldCase(pattern.data(), pattern.size());
  size_t header;
  // Only the first candidate counts; a later header of the same name is
  // never read.
  if (!FindWord(pattern, 0, length_, &header)) return false;

  // The rest of the header line is ignored, whatever it holds, and so are
  // the line breaks after it.
  size_t start = header + pattern.size();
  while (start < length_ && !IsLineBreak(text_[start])) ++start;
  while (start < length_ && IsLineBreak(text_[start])) ++start;

  body->begin = start;
  body->end = PartEnd(start);
  return true;
}

size_t CCfgReader::PartEnd(size_t from) const {
  size_t end = from;
  bool at_line_start = true;
  while (text_[end] != '\0') {
    char c = text_[end];
    if (c == '[' && at_line_start) break;
    if (IsLineBreak(c)) {
      at_line_start = true;
    } else if (!IsBlank(c)) {
      at_line_start = false;
    }
    ++end;
  }
  return end;
}

bool CCfgReader::FindKey(const char* key, size_t from, size_t to, Range* value) const {
  size_t at;
  // An empty value is not found, and no later line is tried.
  return FindDefinition(key, from, to, &at, value) && value->begin < value->end;
}

bool CCfgReader::FindDefinition(const char* key, size_t from, size_t to, size_t* at,
                                Range* value) const {
  std::string pattern = key;
  FoldCase(pattern.data(), pattern.size());
  while (from < to) {
    size_t pos;
    if (!FindWord(pattern, from, to, &pos)) return false;
    size_t p = pos + pattern.size();
    while (p < to && IsBlank(text_[p])) ++p;
    if (p >= to || text_[p] != '=') {
      // Not a definition; look again from the first non-blank byte after it.
      from = p;
      continue;
    }
    size_t start = p + 1;
    while (start < to && IsBlank(text_[start])) ++start;
    size_t end = start;
    while (end < to && text_[end] != '\t' && !IsLineBreak(text_[end])) ++end;
    *at = pos;
    value->begin = start;
    value->end = end;
    return true;
  }
  return false;
}

bool CCfgReader::FindWord(const std::string& folded_pattern, size_t from, size_t to,
                          size_t* pos) const {
  // An empty word would match everywhere and never move the resume point.
  if (folded_pattern.empty() || from >= to) return false;
  const char* base = folded_.data();
  size_t resume = from;
  for (;;) {
    // The window is deliberate: the search runs as a C string search would,
    // from the resume point to the next NUL byte rather than to `to`, and
    // only the first whole-word candidate is measured against `to`. So
    // nothing after a NUL byte is ever found: in "X=1\r\n\0[MainHost]\r\n
    // DBIP=2" the section does not exist and DBIP takes its default, as it
    // does in a db.cfg saved as UTF-16, where every other byte is NUL. And a
    // key whose first candidate lies past the section's end, in
    // "[MainHost]\r\nX=1\r\n[Other]\r\nDBIP=2", is not found at all:
    // the later section's value is never taken for this one's.
    const void* nul = std::memchr(base + resume, '\0', folded_.size() - resume);
    size_t limit = static_cast<const char*>(nul) - base;
    size_t found = std::string_view(base + resume, limit - resume).find(folded_pattern);
    if (found == std::string_view::npos) return false;
    size_t at = resume + found;
    size_t after = at + folded_pattern.size();
    bool left_ok = at == resume || IsSeparator(base[at - 1]);
    bool right_ok = IsTerminator(base[after]);
    if (left_ok && right_ok) {
      if (after > to) return false;
      *pos = at;
      return true;
    }
    // Resume behind the rejected occurrence, so an overlapping one is never
    // tried and one that starts right where it ended passes the left test.
    resume = after;
  }
}

void CCfgReader::FoldCase(char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = base::FoldAscii(bytes[i]);
  }
}

std::vector<std::string> CCfgReader::SectionNames() const {
  std::vector<std::string> names;
  if (!loaded_) return names;
  size_t line = 0;
  while (line < length_) {
    size_t p = line;
    while (p < length_ && IsBlank(text_[p])) ++p;
    size_t end = p;
    while (end < length_ && !IsLineBreak(text_[end]) && text_[end] != '\0') ++end;
    if (p < end && text_[p] == '[') {
      size_t close = p + 1;
      while (close < end && text_[close] != ']') ++close;
      names.emplace_back(text_.data() + p + 1, close - p - 1);
    }
    line = end;
    while (line < length_ && (IsLineBreak(text_[line]) || text_[line] == '\0')) ++line;
  }
  return names;
}

std::vector<std::string> CCfgReader::KeyNames(const char* section) const {
  std::vector<std::string> names;
  Range body;
  if (!loaded_ || section == nullptr || !FindSection(section, &body)) return names;
  AddKeyNames(body.begin, body.end, &names);
  return names;
}

std::vector<std::string> CCfgReader::KeyNamesBeforeFirstSection() const {
  std::vector<std::string> names;
  if (!loaded_) return names;
  AddKeyNames(0, PartEnd(0), &names);
  return names;
}

void CCfgReader::AddKeyNames(size_t from, size_t to, std::vector<std::string>* names) const {
  size_t line = from;
  while (line < to) {
    size_t p = line;
    while (p < to && IsBlank(text_[p])) ++p;
    size_t word_end = p;
    while (word_end < to && !IsSeparator(text_[word_end]) && text_[word_end] != '=') ++word_end;
    size_t q = word_end;
    while (q < to && IsBlank(text_[q])) ++q;
    bool comment = p < to && (text_[p] == ';' || text_[p] == '#');
    if (word_end > p && q < to && text_[q] == '=' && !comment) {
      names->emplace_back(text_.data() + p, word_end - p);
    }
    while (q < to && !IsLineBreak(text_[q])) ++q;
    while (q < to && IsLineBreak(text_[q])) ++q;
    line = q;
  }
}

std::vector<CCfgReader::Line> CCfgReader::Lines() const {
  std::vector<Line> lines;
  if (!loaded_) return lines;
  const size_t length = strnlen(text_.data(), length_);
  uint32_t number = 1;
  for (size_t line = 0; line < length; ++number) {
    size_t end = line;
    while (end < length && !IsLineBreak(text_[end])) ++end;
    size_t p = line;
    while (p < end && IsBlank(text_[p])) ++p;
    Line info{Line::Kind::kOther, number, std::string()};
    size_t word_end = p;
    while (word_end < end && !IsBlank(text_[word_end]) && text_[word_end] != '=') ++word_end;
    size_t q = word_end;
    while (q < end && IsBlank(text_[q])) ++q;
    if (p == end) {
      info.kind = Line::Kind::kBlank;
    } else if (text_[p] == '[') {
      size_t close = p + 1;
      while (close < end && text_[close] != ']') ++close;
      info.kind = Line::Kind::kSection;
      info.name.assign(text_.data() + p + 1, close - p - 1);
    } else if (text_[p] == ';' || text_[p] == '#') {
      info.kind = Line::Kind::kComment;
    } else if (word_end > p && q < end && text_[q] == '=') {
      info.kind = Line::Kind::kKey;
      info.name.assign(text_.data() + p, word_end - p);
    } else {
      info.name.assign(text_.data() + line, end - line);
    }
    lines.push_back(std::move(info));
    // CR LF is one line break; a CR or an LF alone is one too.
    line = end;
    if (line == length) break;
    line += text_[line] == '\r' && line + 1 < length && text_[line + 1] == '\n' ? 2 : 1;
  }
  return lines;
}

uint32_t CCfgReader::LineNumberAt(size_t offset) const {
  uint32_t number = 1;
  for (size_t i = 0; i < offset && i < length_; ++i) {
    if (text_[i] == '\n' || (text_[i] == '\r' && text_[i + 1] != '\n')) ++number;
  }
  return number;
}

uint32_t CCfgReader::SectionLine(const char* section) const {
  if (!loaded_ || section == nullptr) return 0;
  std::string pattern = std::string("[") + section + "]";
  FoldCase(pattern.data(), pattern.size());
  size_t header;
  if (!FindWord(pattern, 0, length_, &header)) return 0;
  return LineNumberAt(header);
}

uint32_t CCfgReader::KeyLine(const char* section, const char* key, bool* empty) const {
  Range body, value;
  size_t at;
  if (!loaded_ || section == nullptr || key == nullptr || !FindSection(section, &body) ||
      !FindDefinition(key, body.begin, body.end, &at, &value)) {
    return 0;
  }
  if (empty != nullptr) *empty = value.begin >= value.end;
  return LineNumberAt(at);
}

std::string LookUpValue(CCfgReader& reader, const char* section, const char* key,
                        const std::string& default_value, uint32_t capacity) {
  std::vector<char> value(capacity == 0 ? 1 : capacity, '\0');
  reader.GetString(section, key, value.data(), capacity, default_value.c_str());
  return std::string(value.data());
}
