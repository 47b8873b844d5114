#include "job/deployment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfg_reader.h"
#include "codec/symbol_order.h"
#include "db/driver_kind.h"
#include "job/diagnostics.h"
#include "os/files/regular_file.h"
#include "os/system/system_paths.h"
#include "text/ascii.h"

namespace job {
namespace {

constexpr char kSection[] = "Deployment";
// Paths and option strings can be long; the settings reader cuts a value at
// capacity - 1 bytes, so give it room well beyond any sensible value.
constexpr uint32_t kDeploymentValueCapacity = 4096;

Deployment& Current() {
  static Deployment deployment;
  return deployment;
}

// The file's [Deployment] section, keeping the name of every key read from
// it: a key the file gives that no Read asks for is one the tool does not
// know, and the operator is told.
class SectionReader {
 public:
  explicit SectionReader(CCfgReader& file) : file_(file) {}

  CCfgReader& file() { return file_; }
  void Remember(const char* key) { read_.push_back(key); }
  const std::vector<std::string>& names() const { return read_; }
  bool WasRead(const std::string& key) const {
    for (const std::string& name : read_) {
      if (base::EqualsIgnoringAsciiCase<char>(name, key)) return true;
    }
    return false;
  }

 private:
  CCfgReader& file_;
  std::vector<std::string> read_;
};

// Overwrites `*value` with the key's value when the file gives a non-empty one.
void Read(SectionReader& reader, const char* key, std::string* value) {
  reader.Remember(key);
  std::string found = LookUpValue(reader.file(), kSection, key, "", kDeploymentValueCapacity);
  if (!found.empty()) *value = std::move(found);
}

// One warning for each section other than [Deployment] and each key of the
// file that nothing read; the run goes on without them.
std::vector<SettingsWarning> UnknownSettings(const std::string& path, const SectionReader& reader,
                                             const CCfgReader& file) {
  std::vector<SettingsWarning> warnings;
  const std::string where = EscapeControlBytes(path);
  for (const std::string& name : file.SectionNames()) {
    if (!base::EqualsIgnoringAsciiCase<char>(name, kSection)) {
      warnings.push_back({SettingsWarning::Kind::kUnknownSection,
                          where + " [" + EscapeControlBytes(name) + "] (ignored)"});
    }
  }
  for (const std::string& key : file.KeyNamesBeforeFirstSection()) {
    warnings.push_back(
        {SettingsWarning::Kind::kUnknownSetting,
         where + " " + EscapeControlBytes(key) + " (outside [Deployment]; ignored)"});
  }
  for (const std::string& key : file.KeyNames(kSection)) {
    if (!reader.WasRead(key)) {
      warnings.push_back({SettingsWarning::Kind::kUnknownSetting,
                          where + " [" + kSection + "] " + EscapeControlBytes(key) + " (ignored)"});
    }
  }
  return warnings;
}

// "3", "3 and 4", "3, 4 and 9".
std::string ListOfLines(const std::vector<uint32_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

// The slips that leave a value other than the one the operator may think:
// a [Deployment] header that is not the one read, a line the reader cannot
// take (in the parts it reads), and a key given twice, which only one of its
// lines sets (the one the lookups find: the first).
void AddSlips(const std::string& path, const SectionReader& reader, const CCfgReader& file,
              std::vector<SettingsWarning>* warnings) {
  using Line = CCfgReader::Line;
  const std::string where = EscapeControlBytes(path);
  const uint32_t read_header = file.SectionLine(kSection);
  enum class Part { kAbove, kRead, kNotRead } part = Part::kAbove;
  std::vector<const Line*> keys;
  const std::vector<Line> lines = file.Lines();
  // The key a lookup takes from a line, for a line that does not look like
  // a definition but holds one after a blank ("x ProxyCheck=..."): it is not
  // ignored, and the warning must not say it is.
  auto key_read_from = [&](uint32_t number) -> const std::string* {
    for (const std::string& name : reader.names()) {
      if (file.KeyLine(kSection, name.c_str()) == number) return &name;
    }
    return nullptr;
  };
  for (const Line& line : lines) {
    if (line.number == read_header) {
      part = Part::kRead;
      continue;
    }
    if (line.kind == Line::Kind::kSection) {
      part = Part::kNotRead;
      if (base::EqualsIgnoringAsciiCase<char>(line.name, kSection)) {
        std::string detail = where + " [" + EscapeControlBytes(line.name) + "] at line " +
                             std::to_string(line.number) + " (its keys are not read";
        if (read_header != 0) detail += "; the one at line " + std::to_string(read_header) + " is";
        warnings->push_back({SettingsWarning::Kind::kRepeatedSection, detail + ")"});
      }
      continue;
    }
    if (part == Part::kNotRead) continue;
    if (line.kind == Line::Kind::kOther) {
      const std::string* read_key = part == Part::kRead ? key_read_from(line.number) : nullptr;
      warnings->push_back(
          {SettingsWarning::Kind::kMalformedLine,
           where + (part == Part::kRead ? std::string(" [") + kSection + "]" : std::string()) +
               " line " + std::to_string(line.number) + ": " + QuotedValue(line.name) +
               (read_key != nullptr   ? " (not key=value, yet " + *read_key + " is read from it)"
                : part == Part::kRead ? std::string(" (not key=value; ignored)")
                                      : std::string(" (not key=value, and outside [Deployment]; "
                                                    "ignored)"))});
    } else if (line.kind == Line::Kind::kKey && part == Part::kRead) {
      keys.push_back(&line);
    }
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& name = keys[i]->name;
    bool seen_before = false;
    for (size_t j = 0; j < i && !seen_before; ++j) {
      seen_before = base::EqualsIgnoringAsciiCase<char>(keys[j]->name, name);
    }
    if (seen_before || !reader.WasRead(name)) continue;
    bool empty = false;
    const uint32_t used = file.KeyLine(kSection, name.c_str(), &empty);
    if (used == 0) continue;
    std::vector<uint32_t> given;
    for (const Line* key : keys) {
      if (base::EqualsIgnoringAsciiCase<char>(key->name, name)) given.push_back(key->number);
    }
    // The lookups also take a definition that is no line of its own (one
    // after a blank inside a comment line, say) when it comes first.
    if (std::find(given.begin(), given.end(), used) == given.end()) {
      given.insert(std::upper_bound(given.begin(), given.end(), used), used);
    }
    if (given.size() < 2) continue;
    warnings->push_back({SettingsWarning::Kind::kRepeatedSetting,
                         where + " [" + kSection + "] " + EscapeControlBytes(name) + " (lines " +
                             ListOfLines(given) + "; line " + std::to_string(used) + " is used" +
                             (empty ? ": its value is empty, so the default applies)" : ")")});
  }
}

bool ParseProxySyntax(const std::string& text, ProxySyntax* syntax) {
  if (text == "cache_peer_domain") {
    *syntax = ProxySyntax::kCachePeerDomain;
  } else if (text == "cache_peer_access") {
    *syntax = ProxySyntax::kCachePeerAccess;
  } else if (text == "hosts_file") {
    *syntax = ProxySyntax::kHostsFile;
  } else {
    return false;
  }
  return true;
}

bool ParseExitStatus(const std::string& text, ExitStatusStyle* style) {
  if (text == "always-zero") {
    *style = ExitStatusStyle::kAlwaysZero;
  } else if (text == "detailed") {
    *style = ExitStatusStyle::kDetailed;
  } else {
    return false;
  }
  return true;
}

// A whole number from `min` to `max`, in decimal digits and nothing else
// but an optional sign.
bool ReadWholeNumber(const std::string& text, long min, long max, int* number) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) {
    return false;
  }
  *number = static_cast<int>(value);
  return true;
}

// A whole number of seconds from `min` to an hour.
bool ReadSeconds(const std::string& text, long min, int* seconds) {
  return ReadWholeNumber(text, min, 3600, seconds);
}

// True when the file holds more than blanks and comments, yet no [Deployment]
// section that the lookups find (a misspelt header, keys with no header, a
// file in another encoding): read on, every key would take its default in
// silence, and the defaults are the historical forms an installation must
// not fall back to unnoticed.
bool SectionUnread(const CCfgReader& file) {
  if (file.SectionLine(kSection) != 0) return false;
  for (const CCfgReader::Line& line : file.Lines()) {
    if (line.kind != CCfgReader::Line::Kind::kBlank &&
        line.kind != CCfgReader::Line::Kind::kComment) {
      return true;
    }
  }
  return false;
}

// True when the file starts with a UTF-16 byte order mark (either order).
// Such a file is not read as text: its every other byte is a zero, which
// ends the text the reader looks at after the first character.
bool SavedAsUtf16(const CCfgReader& file) {
  const std::vector<CCfgReader::Line> lines = file.Lines();
  if (lines.empty() || lines.front().number != 1) return false;
  const std::string& first = lines.front().name;
  return first.compare(0, 2, "\xFF\xFE") == 0 || first.compare(0, 2, "\xFE\xFF") == 0;
}

}  // namespace

bool LoadDeployment(const std::string& path, Deployment* deployment, DeploymentError* error,
                    std::vector<SettingsWarning>* warnings) {
  error->kind = DeploymentError::Kind::kUnusable;
  int err = 0;
  switch (base::KindOfPath(path, &err)) {
    case base::PathKind::kRegularFile:
      break;
    case base::PathKind::kOther:
      // A FIFO or a device would block or never end; only a regular file is read.
      error->text = path + ": not a regular file";
      return false;
    case base::PathKind::kMissing:
      if (err == ENOENT) return true;  // no file: every key keeps its default
      [[fallthrough]];
    case base::PathKind::kUnknown:
      error->text = path + ": " + std::strerror(err);
      return false;
  }
  CCfgReader file;
  if (file.Load(path.c_str()) != 0) {
    error->text = path + ": cannot be read";
    return false;
  }
  if (SectionUnread(file)) {
    error->kind = DeploymentError::Kind::kUnread;
    error->text = EscapeControlBytes(path) + " has no [Deployment] section";
    if (SavedAsUtf16(file)) error->text += " (the file is UTF-16: save it as UTF-8)";
    return false;
  }
  SectionReader reader(file);
  Deployment d = *deployment;
  Read(reader, "SymbolOrder", &d.symbol_order);
  Read(reader, "DefaultEncodedUser", &d.default_encoded_user);
  Read(reader, "DefaultEncodedPassword", &d.default_encoded_password);
  Read(reader, "FallbackServer", &d.fallback_server);
  Read(reader, "FallbackDatabase", &d.fallback_database);
  Read(reader, "FallbackEncodedUser", &d.fallback_encoded_user);
  Read(reader, "FallbackEncodedPassword", &d.fallback_encoded_password);
  Read(reader, "DefaultFilterDbServer", &d.default_filter_db_server);
  Read(reader, "DefaultFilterEncodedUser", &d.default_filter_encoded_user);
  Read(reader, "DefaultFilterEncodedPassword", &d.default_filter_encoded_password);
  Read(reader, "FilterSettingsPath", &d.filter_settings_path);
  Read(reader, "CodePage", &d.code_page);
  Read(reader, "OdbcDriver", &d.odbc_driver);
  Read(reader, "OdbcOptions", &d.odbc_options);
  Read(reader, "DatabaseClient", &d.database_client);
  std::string timeout;
  Read(reader, "LoginTimeout", &timeout);
  std::string proxy_syntax;
  Read(reader, "ProxySyntax", &proxy_syntax);
  Read(reader, "ProxyCheck", &d.proxy_check);
  Read(reader, "ProxyCheckConfig", &d.proxy_check_config);
  Read(reader, "ProxyReload", &d.proxy_reload);
  Read(reader, "ProxyVerify", &d.proxy_verify);
  std::string lock_wait;
  Read(reader, "RunLockWait", &lock_wait);
  std::string merge_quiet;
  Read(reader, "MergeQuiet", &merge_quiet);
  Read(reader, "ProxyFolder", &d.proxy_folder);
  std::string exit_status;
  Read(reader, "ExitStatus", &exit_status);
  std::string max_shrink;
  Read(reader, "MaxShrinkPercent", &max_shrink);
  std::string syslog;
  Read(reader, "Syslog", &syslog);
  Read(reader, "ReportFile", &d.report_file);
  Read(reader, "MetricsFile", &d.metrics_file);

  std::string why;
  if (!codec::IsValidSymbolOrder(d.symbol_order, &why)) {
    error->text = path + ": " + why;
    return false;
  }
  DatabaseClient client;
  if (!ChooseDatabaseClient(d, true, &client, &why)) {
    error->text = path + ": " + why;
    return false;
  }
  if (!timeout.empty() && !ReadSeconds(timeout, 1, &d.login_timeout)) {
    error->text =
        path + ": LoginTimeout must be a number of seconds from 1 to 3600, found " + timeout;
    return false;
  }
  if (!proxy_syntax.empty() && !ParseProxySyntax(proxy_syntax, &d.proxy_syntax)) {
    error->text =
        path + ": ProxySyntax must be cache_peer_domain, cache_peer_access or hosts_file, found " +
        proxy_syntax;
    return false;
  }
  if (!exit_status.empty() && !ParseExitStatus(exit_status, &d.exit_status)) {
    error->text = path + ": ExitStatus must be always-zero or detailed, found " + exit_status;
    return false;
  }
  if (!lock_wait.empty() && !ReadSeconds(lock_wait, 0, &d.run_lock_wait)) {
    error->text =
        path + ": RunLockWait must be a number of seconds from 0 to 3600, found " + lock_wait;
    return false;
  }
  if (!merge_quiet.empty() && !ReadSeconds(merge_quiet, 0, &d.merge_quiet)) {
    error->text =
        path + ": MergeQuiet must be a number of seconds from 0 to 3600, found " + merge_quiet;
    return false;
  }
  // A guard that is misspelt must not quietly fall back to letting any
  // result through: the run stops, as for any other invalid setting.
  if (!max_shrink.empty() && !ReadWholeNumber(max_shrink, 0, 100, &d.max_shrink_percent)) {
    error->text =
        path + ": MaxShrinkPercent must be a whole number from 0 to 100, found " + max_shrink;
    return false;
  }
  if (!syslog.empty()) {
    if (syslog != "0" && syslog != "1") {
      error->text = path + ": Syslog must be 0 or 1, found " + syslog;
      return false;
    }
    d.syslog = syslog == "1";
  }
  *deployment = d;
  if (warnings != nullptr) {
    *warnings = UnknownSettings(path, reader, file);
    AddSlips(path, reader, file, warnings);
  }
  return true;
}

bool ChooseDatabaseClient(const Deployment& deployment, bool have_sqlite, DatabaseClient* client,
                          std::string* error) {
  std::string name;
  for (char c : deployment.database_client) name += base::FoldAscii(c);
  if (name.empty()) {
    *client = db::KindOfDriver(deployment.odbc_driver) == db::DriverKind::kSqlite3 && have_sqlite
                  ? DatabaseClient::kSqlite
                  : DatabaseClient::kOdbc;
    return true;
  }
  if (name == "odbc") {
    *client = DatabaseClient::kOdbc;
    return true;
  }
  if (name == "sqlite" && have_sqlite) {
    *client = DatabaseClient::kSqlite;
    return true;
  }
  *error = name == "sqlite"
               ? "DatabaseClient=sqlite, but this build has no SQLite library: use "
                 "DatabaseClient=odbc with OdbcDriver=SQLite3"
               : "DatabaseClient must be odbc or sqlite, found " + deployment.database_client;
  return false;
}

std::string DeploymentPathBesideExecutable() {
  std::string folder;
  if (!base::ExecutableFolder(&folder)) return "deploy.cfg";
  return base::JoinPath(folder, "deploy.cfg");
}

const Deployment& CurrentDeployment() { return Current(); }

void SetDeployment(const Deployment& deployment) { Current() = deployment; }

}  // namespace job
