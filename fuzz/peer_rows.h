// What the fuzz targets of the peer writers share: the input read as rows
// (one a line, fields split by tabs: "[id<TAB>]address<TAB>domain"; the
// first row having three fields gives every row an id), handed to a writer,
// and the checks of the lines it writes that both forms have in common.
#ifndef HOSTCFG_FUZZ_PEER_ROWS_H_
#define HOSTCFG_FUZZ_PEER_ROWS_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_values.h"
#include "proxy/peer_records.h"
#include "text/utf.h"

namespace fuzzing {

class NoReports final : public proxy::SkipReporter {
 public:
  void Skipped(const proxy::SkippedRow&) override {}
};

inline std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The lines of an output, each checked to end in `end` and to hold
// printable ASCII (blanks between tokens included).
inline std::vector<std::string_view> Lines(std::string_view text, std::string_view end) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t at = text.find(end);
    Check(at != std::string_view::npos);
    const std::string_view line = text.substr(0, at);
    for (char c : line) Check(c >= ' ' && c <= '~');
    lines.push_back(line);
    text.remove_prefix(at + end.size());
  }
  return lines;
}

// Adds the rows of `input` to `writer` and finishes it.
inline void AddRows(std::string_view input, proxy::PeerRecordWriter& writer) {
  const std::vector<std::string_view> rows = Split(input, '\n');
  const bool ids = Split(rows[0], '\t').size() >= 3;
  for (std::string_view row : rows) {
    std::vector<std::string_view> fields = Split(row, '\t');
    proxy::BindingId id;
    if (ids) {
      id = fields.size() >= 3 ? proxy::ParseBindingId(fields[0]) : proxy::ParseBindingId("");
      if (fields.size() >= 3) fields.erase(fields.begin());
    }
    const std::string_view address = fields[0];
    const std::u16string domain = base::Utf8ToUtf16(fields.size() > 1 ? fields[1] : "");
    writer.Add({address, std::string_view(), domain, id});
  }
  writer.Finish();
}

// domain.list: one domain value a line, none twice.
inline void CheckDomainList(std::string_view domains) {
  std::set<std::string_view> seen;
  for (std::string_view line : Lines(domains, "\r\n")) {
    Check(IsDomainValue(line));
    Check(seen.insert(line).second);
  }
}

}  // namespace fuzzing

#endif  // HOSTCFG_FUZZ_PEER_ROWS_H_
