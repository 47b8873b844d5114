#include "job/db_login.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/str_codec.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "os/files/regular_file.h"
#include "os/system/system_paths.h"

namespace job {

namespace {

constexpr char kMainSection[] = "MainHost";
constexpr char kDefaultServer[] = "127.0.0.1";
constexpr char kDefaultDatabase[] = "vimsek";

// The path of db.cfg in the current directory; false when the directory
// cannot be found (removed, or a component no longer readable).
bool SettingsPathInCurrentDirectory(std::string* path) {
  std::string folder;
  if (!base::CurrentFolder(&folder)) return false;
  *path = base::JoinPath(folder, "db.cfg");
  return true;
}

// Why the settings file at `path` could not be loaded, for the operator.
// Sets `*exists` when there is something at the path.
std::string WhyNotLoaded(const std::string& path, bool* exists) {
  int err = 0;
  const base::PathKind kind = base::KindOfPath(path, &err);
  *exists = kind != base::PathKind::kMissing;
  if (kind == base::PathKind::kMissing) return "does not exist";
  if (kind == base::PathKind::kUnknown) return std::strerror(err);
  if (kind == base::PathKind::kOther) return "not a regular file";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return "the read failed";
}

// Decodes a stored credential. Nothing stored and no default is an empty
// login field, not the codec's message for an empty source.
std::string Decode(CStrCodec& codec, const std::string& encoded) {
  if (encoded.empty()) return std::string();
  std::string plain;
  codec.DeCodeStr(encoded, plain);
  return plain;
}

DbProfile FallbackProfile(CStrCodec& codec) {
  const job::Deployment& d = job::CurrentDeployment();
  return {d.fallback_server, d.fallback_database, Decode(codec, d.fallback_encoded_user),
          Decode(codec, d.fallback_encoded_password)};
}

// True for a file name that names no folder to start from: one that does
// not begin with a separator, nor (where paths are Windows paths) a drive.
bool IsRelativeFileName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  if (base::kPathSeparator == '\\') {
    if (name[0] == '\\') return false;
    if (name.size() > 1 && name[1] == ':') return false;
  }
  return true;
}

// A value of a login in use and the key db.cfg gives it under.
struct LoginValue {
  std::string value;
  const char* key;
};

// The values of every login a database was opened with in this process.
std::vector<LoginValue>& LoginValuesInUse() {
  static std::vector<LoginValue> values;
  return values;
}

void RememberLoginValues(const DbProfile& profile, const std::string& stored_database) {
  std::vector<LoginValue>& values = LoginValuesInUse();
  values.push_back({profile.User, "DBUSER_E_COM"});
  values.push_back({profile.Password, "DBPWD_E_COM"});
  values.push_back({stored_database, "DBNAME"});
  if (profile.Database != stored_database) values.push_back({profile.Database, "DBNAME"});
}

Note UnreadableSettingsNote(const LoginOrigin& origin) {
  return Note(Note::Kind::kSettingsUnreadable,
              EscapeControlBytes(origin.path) + ": " + origin.reason);
}

}  // namespace

DbProfile ReadLoginSection(CCfgReader& reader, const char* section, const DbProfile& defaults) {
  DbProfile p;
  p.Server = LookUpValue(reader, section, "DBIP", defaults.Server);
  p.Database = LookUpValue(reader, section, "DBNAME", defaults.Database);
  p.User = LookUpValue(reader, section, "DBUSER_E_COM", defaults.User);
  p.Password = LookUpValue(reader, section, "DBPWD_E_COM", defaults.Password);
  return p;
}

void LoadDbProfile(const std::string& path, DbProfile* profile, LoginOrigin* origin) {
  const job::Deployment& deployment = job::CurrentDeployment();
  CCfgReader reader;
  CStrCodec codec;
  LoginOrigin found;

  found.path = path;
  if (path.empty() && !SettingsPathInCurrentDirectory(&found.path)) {
    found.from_file = false;
    found.file_exists = true;  // it may well exist: the folder is what is lost
    found.path = "./db.cfg";
    found.reason = "the current folder cannot be found";
  } else if (reader.Load(found.path.c_str()) != 0) {
    found.from_file = false;
    found.reason = WhyNotLoaded(found.path, &found.file_exists);
  }
  if (origin != nullptr) *origin = found;
  if (!found.from_file) {
    *profile = FallbackProfile(codec);
    return;
  }
  const DbProfile defaults = {kDefaultServer, kDefaultDatabase, deployment.default_encoded_user,
                              deployment.default_encoded_password};
  DbProfile stored = ReadLoginSection(reader, kMainSection, defaults);
  stored.User = Decode(codec, stored.User);
  stored.Password = Decode(codec, stored.Password);
  *profile = std::move(stored);
}

bool OpenMainDatabase(const std::string& settings_path, CAdoConnection& connection,
                      CAdoRecordset& recordset, NoteSink& notes, LoginOrigin* origin,
                      const std::string& file_folder) {
  DbProfile profile;
  LoginOrigin found;
  LoadDbProfile(settings_path, &profile, &found);
  const std::string stored_database = profile.Database;
  if (!file_folder.empty() && job::CurrentDeployment().client == DatabaseClient::kSqlite &&
      IsRelativeFileName(profile.Database)) {
    profile.Database = base::JoinPath(file_folder, profile.Database);
  }
  if (origin != nullptr) *origin = found;
  // A file that lost its read permission must not move the run to another
  // database in silence.
  if (!found.from_file && found.file_exists) notes.Take(UnreadableSettingsNote(found));
  if (connection.IsOpen() == 0) {
    RememberLoginValues(profile, stored_database);
    if (connection.Open(profile.Server, profile.Database, profile.User, profile.Password) != 1) {
      return false;
    }
  }
  recordset.SetConnection(&connection);
  return true;
}

bool OpenMainDatabaseForRun(const std::string& settings_path, CAdoConnection& connection,
                            CAdoRecordset& recordset, NoteSink& notes, Outcome* outcome,
                            const std::string& file_folder) {
  LoginOrigin login;
  if (OpenMainDatabase(settings_path, connection, recordset, notes, &login, file_folder)) {
    return true;
  }
  outcome->result = RunResult::kCannotConnect;
  outcome->reason = ConnectFailureReason(connection, login);
  return false;
}

std::string WithoutLoginValues(const std::string& text) {
  std::vector<LoginValue> values;
  for (const LoginValue& v : LoginValuesInUse()) {
    if (v.value.empty()) continue;
    values.push_back(v);
    const std::string escaped = EscapeControlBytes(v.value);
    if (escaped != v.value) values.push_back({escaped, v.key});
  }
  // The longest value first where several start at one place: a path holds
  // the file name, a password may hold the user name. One pass, so that no
  // value is looked for inside the name that replaced another.
  std::stable_sort(values.begin(), values.end(), [](const LoginValue& a, const LoginValue& b) {
    return a.value.size() > b.value.size();
  });
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const LoginValue* found = nullptr;
    for (const LoginValue& v : values) {
      if (text.compare(at, v.value.size(), v.value) == 0) {
        found = &v;
        break;
      }
    }
    if (found == nullptr) {
      out += text[at++];
      continue;
    }
    out.append("<").append(found->key).append(">");
    at += found->value.size();
  }
  return out;
}

}  // namespace job
