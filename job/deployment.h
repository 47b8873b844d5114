// The deployment settings: values that come with an installation rather than
// from db.cfg or the code. They are read once at start-up from deploy.cfg,
// section [Deployment]: the one in the folder of the executable when there is
// one, otherwise the system-wide one (deployment_path.h chooses); a missing
// file or an empty key takes the default.
#ifndef HOSTCFG_JOB_DEPLOYMENT_H_
#define HOSTCFG_JOB_DEPLOYMENT_H_

#include <string>
#include <vector>

#include "codec/symbol_order.h"
#include "os/system/system_paths.h"

namespace job {

/// What the exit status of a run says.
enum class ExitStatusStyle {
  kAlwaysZero,  // "always-zero": 0 unless the settings are unusable (callers read the word)
  kDetailed,    // "detailed": 0 in place, 2 nothing written, 3 in place but not reloaded
};

/// How modes 2 and 3 tell the proxy which domains go to which peer.
enum class ProxySyntax {
  kCachePeerDomain,  // "cache_peer_domain": the historical lines, Squid 3.5 and older
  kCachePeerAccess,  // "cache_peer_access": dstdomain ACLs, every Squid since 2.x
  kHostsFile,        // "hosts_file": exact names direct through the proxy's hosts_file, a
                     // third output (domain.hosts); named peers for wildcards only
};

/// Which client reaches the database (ChooseDatabaseClient).
enum class DatabaseClient { kOdbc, kSqlite };

struct Deployment {
  std::string symbol_order = codec::kDefaultSymbolOrder;
  std::string default_encoded_user;
  std::string default_encoded_password;
  std::string fallback_server;
  std::string fallback_database;
  std::string fallback_encoded_user;
  std::string fallback_encoded_password;
  std::string default_filter_db_server;
  std::string default_filter_encoded_user;
  std::string default_filter_encoded_password;
  std::string filter_settings_path = base::JoinPath(base::SystemSettingsFolder(), "db.cfg");
  std::string code_page = "CP936";
  std::string odbc_driver = "FreeTDS";
  /// Empty means the driver's own default (odbc::DefaultOdbcOptions).
  std::string odbc_options;
  /// The database client: "sqlite" (SQLite's own library, the file named by
  /// DBNAME), "odbc" (the driver named by odbc_driver), or empty to choose by
  /// the driver (see ChooseDatabaseClient).
  std::string database_client;
  /// The client the start-up chose from the keys above (ChooseDatabaseClient);
  /// no key of its own.
  DatabaseClient client = DatabaseClient::kOdbc;
  /// Seconds for a database login and for each query.
  int login_timeout = 15;
  ProxySyntax proxy_syntax = ProxySyntax::kCachePeerDomain;
  /// The proxy binary that checks a staged squid.conf; empty: no check.
  std::string proxy_check;
  /// The configuration the proxy loads (Debian: /etc/squid/squid.conf),
  /// which the check parses with the staged pair in place of the outputs
  /// wherever it reaches them; empty: the check parses squid.conf alone.
  std::string proxy_check_config;
  /// A command run after the proxy outputs are in place; empty: none.
  std::string proxy_reload;
  /// A command run after the reload that exits 0 when the proxy serves the
  /// new outputs (kProxyDownStatus: the proxy is not running). Set, a failed
  /// reload or verify puts the last verified pair back. Empty: no verify.
  std::string proxy_verify;
  /// Seconds a run waits for another run on the same output folder to
  /// finish before giving up without writing (0: do not wait). Two minutes
  /// cover a large proxy configuration behind a slow login with room to spare.
  int run_lock_wait = 120;
  /// Seconds without a new run that the waiting run of a burst lets pass
  /// before it reads the rows, so that the runs of one burst all merge into
  /// it (0: it reads them as soon as it has the lock).
  int merge_quiet = 0;
  /// The folder modes 2 and 3 work in: db.cfg, the template, the outputs, the
  /// lock and the staged files. Empty: the current folder.
  std::string proxy_folder;
  ExitStatusStyle exit_status = ExitStatusStyle::kAlwaysZero;
  /// The shrink guard of modes 2 and 3: the largest share, in percent, of
  /// the names of the current domain.list that a run may drop. 100 lets any
  /// result through, as before the guard.
  int max_shrink_percent = 100;
  /// True: each run sends one summary line to the system's log.
  bool syslog = false;
  /// A file each run replaces with its report, one JSON document; empty:
  /// none.
  std::string report_file;
  /// A file (*.prom) each run replaces with the metrics of the runs, in the
  /// text format of the node exporter's textfile collector; empty: none.
  std::string metrics_file;
};

/// A part of deploy.cfg that the tool does not read, or reads otherwise than
/// it may look: the run goes on, and the operator is told.
struct SettingsWarning {
  enum class Kind {
    kUnknownSetting,
    kUnknownSection,
    kRepeatedSetting,  // a key the tool reads, given on more than one line
    kRepeatedSection,  // a [Deployment] header other than the one read
    kMalformedLine,    // a line that is no header, comment, blank or key=value
  };
  Kind kind;
  std::string detail;  // the path, the section and the key, on one line
};

/// Why a deploy.cfg cannot be put in force.
struct DeploymentError {
  enum class Kind {
    kUnusable,  // cannot be read, or a value is invalid: `text` is "PATH: why"
    kUnread,    // no [Deployment] section to read: `text` is "PATH has no [Deployment] section"
  };
  Kind kind = Kind::kUnusable;
  std::string text;
};

/// Reads `path` (section [Deployment]) over the defaults. A missing file is no
/// error. False, with the reason in `error`, when the file exists but cannot be
/// read, holds more than blanks and comments but no [Deployment] section the
/// lookups find (kUnread; a UTF-16 file with a byte order mark is one), or a
/// value is invalid (SymbolOrder not a permutation of the 64
/// symbols, LoginTimeout not a positive number, ProxySyntax none of
/// cache_peer_domain, cache_peer_access and hosts_file, ExitStatus neither always-zero
/// nor detailed, DatabaseClient unknown, RunLockWait or MergeQuiet not a number of
/// seconds from 0 to 3600, MaxShrinkPercent not a whole number from 0 to 100, Syslog
/// neither 0 nor 1). When loaded,
/// `warnings` (if given) gets one for each section other than [Deployment]
/// (kUnknownSection, "PATH [Deploy] (ignored)") and each key the tool does not
/// read (kUnknownSetting, "PATH [Deployment] ProxyChek (ignored)"), a key
/// above the first section included; then, in file order, one for each
/// [Deployment] header but the one read (kRepeatedSection, "PATH [Deployment]
/// at line 9 (its keys are not read; the one at line 1 is)") and each line
/// above the first header or in the section read that is no header, comment,
/// blank or key=value (kMalformedLine, "PATH [Deployment] line 4: \"TEXT\"
/// (not key=value; ignored)"); last, one for each key the tool reads that the
/// section gives more than once (kRepeatedSetting, "PATH [Deployment]
/// ProxyCheck (lines 3 and 4; line 3 is used)"). Those are no error.
bool LoadDeployment(const std::string& path, Deployment* deployment, DeploymentError* error,
                    std::vector<SettingsWarning>* warnings = nullptr);

/// The client the run uses: DatabaseClient when it is set; otherwise SQLite's
/// own library for OdbcDriver=SQLite3 (in any ASCII case) where the build has
/// it (the embedded default has always been named so), and ODBC for every
/// other driver.
/// False, with the reason in `error`, for a DatabaseClient that is neither
/// "odbc" nor "sqlite" (any ASCII case), or "sqlite" where the build has no
/// SQLite library.
bool ChooseDatabaseClient(const Deployment& deployment, bool have_sqlite, DatabaseClient* client,
                          std::string* error);

/// deploy.cfg in the folder of the running executable.
std::string DeploymentPathBesideExecutable();

/// The settings of this run; the defaults until SetDeployment is called.
const Deployment& CurrentDeployment();
void SetDeployment(const Deployment& deployment);

}  // namespace job

#endif  // HOSTCFG_JOB_DEPLOYMENT_H_
