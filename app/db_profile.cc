#include "app/db_profile.h"

#include <cstdlib>
#include <memory>

#include "base/system_paths.h"
#include "cfg/cfg_reader.h"
#include "codec/str_codec.h"
#include "app/deployment.h"

namespace {

constexpr char kSection[] = "MainHost";
constexpr char kDefaultServer[] = "127.0.0.1";
constexpr char kDefaultDatabase[] = "vimsek";
// Every value is read into a buffer of this size, so a value brings at most
// 127 bytes; operators' files are written to that limit.
constexpr uint32_t kValueCapacity = 128;

// The path of db.cfg in the current directory; false when the directory
// cannot be found (removed, or a component no longer readable).
bool SettingsPathInCurrentDirectory(std::string* path) {
  std::string folder;
  if (!base::CurrentFolder(&folder)) return false;
  *path = base::JoinPath(folder, "db.cfg");
  return true;
}

std::string Lookup(CCfgReader& reader, const char* key, const std::string& default_value) {
  char value[kValueCapacity] = {0};
  reader.GetString(kSection, key, value, kValueCapacity, default_value.c_str());
  return value;
}

// Decodes a stored credential. Nothing stored and no default is an empty
// login field, not the codec's message for an empty source.
std::string Decode(CStrCodec& codec, const std::string& encoded) {
  if (encoded.empty()) return std::string();
  std::string plain;
  codec.DeCodeStr(encoded, plain);
  return plain;
}

}  // namespace

void LoadDbProfile(const std::string& path, DbProfile* profile) {
  const app::Deployment& deployment = app::CurrentDeployment();
  CCfgReader reader;
  CStrCodec codec;

  std::string settings_path = path;
  bool have_path = !path.empty() || SettingsPathInCurrentDirectory(&settings_path);
  if (!have_path || reader.Load(settings_path.c_str()) != 0) {
    profile->Server = deployment.fallback_server;
    profile->Database = deployment.fallback_database;
    profile->User = Decode(codec, deployment.fallback_encoded_user);
    profile->Password = Decode(codec, deployment.fallback_encoded_password);
    return;
  }

  profile->Server = Lookup(reader, "DBIP", kDefaultServer);
  profile->Database = Lookup(reader, "DBNAME", kDefaultDatabase);
  profile->User = Decode(codec, Lookup(reader, "DBUSER_E_COM", deployment.default_encoded_user));
  profile->Password =
      Decode(codec, Lookup(reader, "DBPWD_E_COM", deployment.default_encoded_password));
}
