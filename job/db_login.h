// The database logins: section [MainHost] (the main database) and section
// [FilterKeyHost] (the filter database written into mode 1's output) of a
// db.cfg settings file, each key with its default, and the start-up that
// opens the main database with its login.
#ifndef HOSTCFG_JOB_DB_LOGIN_H_
#define HOSTCFG_JOB_DB_LOGIN_H_

#include <string>

#include "cfg/cfg_reader.h"
#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/outcome.h"

namespace job {

/// The login of one database. LoadDbProfile gives it in plain text;
/// ReadLoginSection leaves User and Password as the file stores them.
struct DbProfile {
  std::string Server;
  std::string Database;
  std::string User;
  std::string Password;
};

/// Where LoadDbProfile found the login. Unless `from_file`, the deployment's
/// fallback login was used, and `reason` says why the file at `path` gave
/// none ("does not exist", or why it cannot be read).
struct LoginOrigin {
  bool from_file = true;
  bool file_exists = false;
  std::string path;
  std::string reason;
};

/// The four values of `section` (keys DBIP, DBNAME, DBUSER_E_COM,
/// DBPWD_E_COM) of a loaded settings file, each looked up with its entry of
/// `defaults` (User and Password there encoded too) and cut to 127 bytes as
/// LookUpValue does. Nothing is decoded.
DbProfile ReadLoginSection(CCfgReader& reader, const char* section, const DbProfile& defaults);

/// Fills all four fields of `profile` from the settings file at `path`, or
/// from db.cfg in the current directory when `path` is empty.
///
/// Keys of [MainHost]: DBIP (Server, default "127.0.0.1"), DBNAME (Database,
/// default "vimsek"), DBUSER_E_COM and DBPWD_E_COM (User and Password, stored
/// encoded and decoded here; defaults DefaultEncodedUser and
/// DefaultEncodedPassword of the deployment). Values come as the file holds
/// them, trailing spaces included. An empty encoded value with an empty
/// default gives an empty field.
///
/// A file that cannot be loaded at all (missing, unreadable, not a regular
/// file), or a current directory that cannot be found, gives the
/// deployment's fallback profile, its login decoded; `origin`, when given,
/// then says why. Prints nothing.
void LoadDbProfile(const std::string& path, DbProfile* profile, LoginOrigin* origin = nullptr);

/// Resolves the main database login from the settings file at
/// `settings_path` (empty: db.cfg in the current directory), opens
/// `connection` with it unless it is open already, and links `recordset` to
/// the connection when the open succeeds. True when the connection is open and
/// linked; on false the recordset stays unlinked and the connection's error
/// list tells why. A settings file that exists but cannot be read gives a
/// kSettingsUnreadable note to `notes` before the fallback login is tried.
/// Prints nothing. `origin`, when given, tells where the login came from.
/// With `file_folder` set and the SQLite client in use, a relative DBNAME
/// (a file name there) is found in that folder instead of the current one;
/// for any other client DBNAME is a database's name and stays as it is.
bool OpenMainDatabase(const std::string& settings_path, CAdoConnection& connection,
                      CAdoRecordset& recordset, NoteSink& notes, LoginOrigin* origin = nullptr,
                      const std::string& file_folder = std::string());

/// OpenMainDatabase for a generator's run: on false, `outcome` holds
/// kCannotConnect with its reason (ConnectFailureReason), which the entry
/// prints.
bool OpenMainDatabaseForRun(const std::string& settings_path, CAdoConnection& connection,
                            CAdoRecordset& recordset, NoteSink& notes, Outcome* outcome,
                            const std::string& file_folder = std::string());

/// `text` with every value of a login this process has opened a database
/// with (user name, password, database name, and the path a relative
/// database file name became) replaced by the name of its db.cfg key in
/// angle brackets ("Login failed for user '<DBUSER_E_COM>'"), longest value
/// first, as it stands and as EscapeControlBytes writes it. For a line that
/// outlives the run, such as the system log's: it says what failed without
/// the value.
std::string WithoutLoginValues(const std::string& text);

}  // namespace job

#endif  // HOSTCFG_JOB_DB_LOGIN_H_
