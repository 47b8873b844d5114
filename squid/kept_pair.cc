/*
 * Saves the proxy's current outputs into a single file, reads that file back, compares it with
 * what is in place and restores it. KeepPair writes a text header that gives the byte length of
 * each output, then the outputs themselves with nothing between them, so those lengths are the
 * only way to tell where one ends and the next begins. ReadKeptPair checks the header and the
 * total length before it fills a KeptPair, which PairInPlace and PutBackPair then take as their
 * input. A change to the header's labels or their order has to be made in both KeepPair and
 * ReadKeptPair.
 */
#include "squid/kept_pair.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "os/files/marker_file.h"
#include "os/files/regular_file.h"
#include "os/files/safe_file.h"

namespace proxy {

namespace {

constexpr std::string_view kMagic = "hostcfg kept pair 1\n";
constexpr std::string_view kMagicWithHosts = "hostcfg kept pair 2\n";

// Reads "<label>: <value>\n" at `*at`, moving past it.
bool ReadHeaderLine(std::string_view text, size_t* at, std::string_view label,
                    std::string_view* value) {
  const size_t end = text.find('\n', *at);
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(*at, end - *at);
  // The first test has to come first: once it holds, the line is at least as long as the label, so
  // the second substr starts within it and cannot throw. On a mismatch `*at` is left where it was.
  if (line.substr(0, label.size()) != label || line.substr(label.size(), 2) != ": ") return false;
  *value = line.substr(label.size() + 2);
  *at = end + 1;
  return true;
}

bool ParseSize(std::string_view text, uint64_t* size) {
  // Nineteen digits at most, because 9999999999999999999 still fits in 64 bits while a twentieth
  // digit could overflow.
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *size = value;
  return true;
}

// The bytes of `path`, or false when it cannot be read (a missing file too).
bool ReadWhole(const std::string& path, std::string* bytes) {
  return base::ReadRegularFile(path, bytes) == base::ReadStatus::kOk;
}

}  // namespace

KeptPairRead ReadKeptPair(const std::string& path, KeptPair* pair, std::string* error) {
  std::string bytes;
  int err = 0;
  switch (base::ReadRegularFile(path, &bytes, UINT64_MAX, &err)) {
    case base::ReadStatus::kOk:
      break;
    case base::ReadStatus::kCannotOpen:
      // Tells a missing pair from one that is there but cannot be opened; the latter falls through
      // to the error.
      if (base::InspectMarker(path) == base::MarkerKind::kNone) return KeptPairRead::kNone;
      [[fallthrough]];
    default:
      *error = "cannot read " + path + ": " + std::strerror(err);
      return KeptPairRead::kUnreadable;
  }
  const std::string_view text = bytes;
  const bool with_hosts = text.substr(0, kMagicWithHosts.size()) == kMagicWithHosts;
  // Both magic strings have the same length, so this start is right for either version.
  size_t at = kMagic.size();
  // A first-version file has no domain.hosts line, so this default makes it read as having none.
  std::string_view when, config_size, list_size, hosts_size = "none";
  uint64_t config_bytes = 0, list_bytes = 0, hosts_bytes = 0;
  // The order matters: each ReadHeaderLine starts where the one before it left `at`, and && stops
  // at the first line that does not match. A size of "none" is not parsed and leaves its byte
  // count at 0.
  const bool header = (with_hosts || text.substr(0, kMagic.size()) == kMagic) &&
                      ReadHeaderLine(text, &at, "when", &when) &&
                      ReadHeaderLine(text, &at, "squid.conf", &config_size) &&
                      ReadHeaderLine(text, &at, "domain.list", &list_size) &&
                      (!with_hosts || ReadHeaderLine(text, &at, "domain.hosts", &hosts_size)) &&
                      text.substr(at, 1) == "\n" && ParseSize(config_size, &config_bytes) &&
                      (list_size == "none" || ParseSize(list_size, &list_bytes)) &&
                      (hosts_size == "none" || ParseSize(hosts_size, &hosts_bytes));
  // Steps over the blank line that ends the header, to the first byte of squid.conf.
  ++at;
  // Each size is below 10^19: their sum cannot wrap.
  if (!header || text.size() < at || text.size() - at != config_bytes + list_bytes + hosts_bytes) {
    *error = path + " is not a whole kept pair";
    return KeptPairRead::kUnreadable;
  }
  pair->when.assign(when);
  // The lengths cut up the body: with sizes 3 and 2, "abcde" gives the config "abc", the list "de"
  // and empty hosts.
  pair->config.assign(text.substr(at, config_bytes));
  pair->domain_list.assign(text.substr(at + config_bytes, list_bytes));
  pair->has_domain_list = list_size != "none";
  pair->hosts_kept = with_hosts;
  pair->hosts.assign(text.substr(at + config_bytes + list_bytes));
  pair->has_hosts = hosts_size != "none";
  return KeptPairRead::kOk;
}

namespace {

// An output opened for the copy, with its size; none when it cannot be.
struct Source {
  std::FILE* file = nullptr;
  uint64_t size = 0;
  ~Source() {
    if (file != nullptr) std::fclose(file);
  }
  // Measures the file by seeking to its end, then rewinds so that CopyTo reads from the first
  // byte. A file opened here is closed by the destructor even when a later step fails.
  bool Open(const std::string& path) {
    if (base::KindOfPath(path) != base::PathKind::kRegularFile) return false;
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
  }
  // Appends exactly `size` bytes to `out`, in pieces. False when the file
  // ended early or a read failed: it changed while it was copied.
  bool CopyTo(base::StagedFile* out) {
    char chunk[65536];
    uint64_t left = size;
    while (left > 0) {
      // A file of 150000 bytes goes in pieces of 65536, 65536 and 18928. Bytes appended after Open
      // are not copied, so the body keeps to the size in the header.
      const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
      const size_t got = std::fread(chunk, 1, want, file);
      if (got != want) return false;
      out->Write(std::string_view(chunk, got));
      left -= got;
    }
    return true;
  }
};

}  // namespace

// Does not look at the content: true here does not mean that ReadKeptPair will accept the file.
bool KeptPairExists(const std::string& path) {
  return base::InspectMarker(path) != base::MarkerKind::kNone;
}

bool KeepPair(const std::string& path, const std::string& config_path,
              const std::string& domain_list_path, const std::string& when, std::string* error,
              const std::string& hosts_path) {
  // Copied piece by piece: a pair of a million bindings is some 100 MB.
  Source config, list, hosts;
  if (!config.Open(config_path)) {
    *error = "cannot read " + config_path + " to keep it";
    return false;
  }
  const bool has_list = list.Open(domain_list_path);
  const bool with_hosts = !hosts_path.empty();
  const bool has_hosts = with_hosts && hosts.Open(hosts_path);
  // The version follows from whether a hosts path was given, not from whether that file exists; a
  // missing one is recorded as "none" in the second version.
  std::string header(with_hosts ? kMagicWithHosts : kMagic);
  // `when` must not hold a line break: ReadHeaderLine would end the value there and then fail to
  // find the next label.
  header += "when: " + when + "\n";
  header += "squid.conf: " + std::to_string(config.size) + "\n";
  header += "domain.list: " + (has_list ? std::to_string(list.size) : std::string("none")) + "\n";
  if (with_hosts) {
    header +=
        "domain.hosts: " + (has_hosts ? std::to_string(hosts.size) : std::string("none")) + "\n";
  }
  header += "\n";
  base::StagedFile kept;
  if (!kept.Open(path, error)) return false;
  kept.Write(header);
  if (!config.CopyTo(&kept) || (has_list && !list.CopyTo(&kept)) ||
      (has_hosts && !hosts.CopyTo(&kept))) {
    *error = "the outputs changed while they were kept";
    return false;  // the staged copy goes with `kept`
  }
  // The staged copy is committed to `path` only once Finish has succeeded.
  return kept.Finish(error) && kept.Commit(error);
}

bool PairInPlace(const KeptPair& pair, const std::string& config_path,
                 const std::string& domain_list_path, const std::string& hosts_path) {
  std::string config, list;
  if (!ReadWhole(config_path, &config) || config != pair.config) return false;
  const bool has_list = ReadWhole(domain_list_path, &list);
  if (has_list != pair.has_domain_list || list != pair.domain_list) return false;
  // A first-version pair says nothing of domain.hosts, so whatever is there does not count as a
  // difference.
  if (hosts_path.empty() || !pair.hosts_kept) return true;
  std::string hosts;
  const bool has_hosts = ReadWhole(hosts_path, &hosts);
  return has_hosts == pair.has_hosts && hosts == pair.hosts;
}

bool PutBackPair(const KeptPair& pair, const std::string& config_path,
                 const std::string& domain_list_path, std::string* error,
                 const std::string& hosts_path) {
  if (!hosts_path.empty() && pair.hosts_kept) {
    // First: the squid.conf put back next names these names.
    if (pair.has_hosts ? !base::ReplaceFile(hosts_path, pair.hosts, error)
                       : !base::RemoveMarker(hosts_path, error)) {
      return false;
    }
  }
  // The first failure ends the work, and outputs handled before it stay put back.
  if (!base::ReplaceFile(config_path, pair.config, error)) return false;
  if (pair.has_domain_list) return base::ReplaceFile(domain_list_path, pair.domain_list, error);
  return base::RemoveMarker(domain_list_path, error);
}

std::string TimeNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // gmtime returns a pointer to storage that later time calls may reuse, so the result is copied.
  const std::tm* utc = std::gmtime(&now);
  if (utc != nullptr) parts = *utc;
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) return "now";
  return text;
}

}  // namespace proxy
