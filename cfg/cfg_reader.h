// CCfgReader: one INI-like settings file in memory, asked for text values by
// section and key, with a default wherever the file gives no value.
//
// The format is defined by text search rather than by line parsing: a header
// "[name]" and a key are found by a case-insensitive (ASCII only) whole-word
// search over the file's bytes, and only line breaks (CR, LF), blanks (space,
// TAB), "[", "=" and NUL carry meaning. Operators' existing files rely on the
// exact rules, odd consequences included, so they are kept as they stand.
//
//   CCfgReader reader;
//   char value[128] = {0};
//   if (reader.Load("db.cfg") == 0)
//     reader.GetString("MainHost", "DBIP", value, sizeof value, "127.0.0.1");
#ifndef HOSTCFG_CFG_CFG_READER_H_
#define HOSTCFG_CFG_CFG_READER_H_

#include <cstdint>
#include <string>
#include <vector>

class CCfgReader {
 public:
  CCfgReader();
  ~CCfgReader();
  CCfgReader(const CCfgReader&) = delete;
  CCfgReader& operator=(const CCfgReader&) = delete;

  /// Reads the whole file at `path` into memory, replacing any file loaded
  /// before. 0 when loaded; -1 when the path is null, the file cannot be
  /// opened or its size cannot be known (the reader is then unloaded and
  /// answers every lookup with the default). Out of memory is not caught:
  /// std::bad_alloc reaches the caller.
  int32_t Load(const char* path);
  /// Forgets the loaded file.
  void Unload();
  /// 1 after a successful Load, else 0.
  int32_t IsLoaded() const;

  /// Copies the value of `key` in section `section` into `dest` (at most
  /// capacity - 1 bytes and a NUL), or the default when the file gives no
  /// non-empty value. Gives the length of the text left in `dest`. Capacity 0
  /// gives 0 and leaves `dest` untouched.
  int32_t GetString(const char* section, const char* key, char* dest, uint32_t capacity,
                    const char* default_value);

  /// What the file lays out, for telling an operator about names the tool
  /// does not read. Sections: the name of every line whose first non-blank
  /// byte is "[", up to "]" or the end of the line, in file order. Keys of
  /// `section` (the body a lookup reads): the first word of every line of it
  /// that a blank run and "=" follow, leaving out lines that begin with ";"
  /// or "#" (the lookups never match those). `before_first_section`: the
  /// same for the lines above the first header, which no lookup reads.
  /// Empty when nothing is loaded or the section is missing.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(const char* section) const;
  std::vector<std::string> KeyNamesBeforeFirstSection() const;

  /// A line of the file by what its first non-blank bytes make it, as the
  /// names above are found: a header ("["), a comment (";" or "#"), a
  /// definition (a word, blanks, "="), a line of blanks alone, or none of
  /// those.
  struct Line {
    enum class Kind { kBlank, kComment, kSection, kKey, kOther };
    Kind kind;
    uint32_t number;   // from 1; CR LF, LF and CR each end a line
    std::string name;  // kSection: the name; kKey: the key; kOther: the line
  };
  /// The lines of the file up to its first NUL byte (no lookup reads past
  /// it), in order; empty when nothing is loaded.
  std::vector<Line> Lines() const;
  /// The number of the line where the header lies that lookups of `section`
  /// read (the first of that name), or 0 when they find none.
  uint32_t SectionLine(const char* section) const;
  /// The number of the line whose definition a lookup of `key` in `section`
  /// takes, or 0 when there is none; `*empty` (if given) tells whether its
  /// value is empty, so that the default is used (no later line is tried).
  uint32_t KeyLine(const char* section, const char* key, bool* empty = nullptr) const;

 private:
  struct Range {
    size_t begin;
    size_t end;
  };
  int32_t Lookup(const char* section, const char* key, char* dest, uint32_t capacity);
  bool FindSection(const char* name, Range* body) const;
  // Where the part of the text from `from`, the start of a line, ends: at a
  // "[" that is the first non-blank byte of a line (the next header), or at
  // the first NUL (at the latest the one after the text). Only for a loaded
  // text.
  size_t PartEnd(size_t from) const;
  bool FindKey(const char* key, size_t from, size_t to, Range* value) const;
  bool FindDefinition(const char* key, size_t from, size_t to, size_t* at, Range* value) const;
  uint32_t LineNumberAt(size_t offset) const;
  bool FindWord(const std::string& folded_pattern, size_t from, size_t to, size_t* pos) const;
  static void FoldCase(char* bytes, size_t count);
  void AddKeyNames(size_t from, size_t to, std::vector<std::string>* names) const;

  std::vector<char> text_;    // the file's bytes and one NUL
  std::vector<char> folded_;  // the same bytes through FoldCase
  uint32_t length_ = 0;       // bytes read, the NUL not counted
  int16_t loaded_ = 0;
  std::string path_;
};

/// The room every login lookup gives a value: 128 bytes with the NUL, so a
/// value brings at most 127 bytes (126 when the 127th is 0x80 or above), the
/// limit operators' settings files have always been written to.
constexpr uint32_t kValueCapacity = 128;

/// CCfgReader::GetString into a zeroed buffer of `capacity` bytes, as a
/// string: the value of `key` in `section`, or `default_value` (cut the same
/// way) when the file gives no non-empty value.
std::string LookUpValue(CCfgReader& reader, const char* section, const char* key,
                        const std::string& default_value, uint32_t capacity = kValueCapacity);

#endif  // HOSTCFG_CFG_CFG_READER_H_
