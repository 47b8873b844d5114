// The login of the main database, worked out from section [MainHost] of a
// db.cfg settings file with a default for every key the file leaves out.
#ifndef HOSTCFG_APP_DB_PROFILE_H_
#define HOSTCFG_APP_DB_PROFILE_H_

#include <string>

/// The login of one database, all four in plain text.
struct DbProfile {
  std::string Server;
  std::string Database;
  std::string User;
  std::string Password;
};

/// Fills all four fields of `profile` from the settings file at `path`, or
/// from db.cfg in the current directory when `path` is empty.
///
/// Keys of [MainHost]: DBIP (Server, default "127.0.0.1"), DBNAME (Database,
/// default "vimsek"), DBUSER_E_COM and DBPWD_E_COM (User and Password, stored
/// encoded and decoded here; defaults DefaultEncodedUser and
/// DefaultEncodedPassword of the deployment). Values come as the file holds
/// them, at most 127 bytes each, trailing spaces included. An empty encoded
/// value with an empty default gives an empty field.
///
/// A file that cannot be loaded at all (missing, unreadable, not a regular
/// file), or a current directory that cannot be found, gives the
/// deployment's fallback profile, its login decoded. Nothing is reported.
void LoadDbProfile(const std::string& path, DbProfile* profile);

#endif  // HOSTCFG_APP_DB_PROFILE_H_
