// The last pair of outputs the proxy was seen serving, kept beside them so
// that a reload that fails, or that the proxy does not take, can be undone.
//
//   KeptPair pair;
//   if (ReadKeptPair("./.hostcfg.last-good", &pair, &error) == KeptPairRead::kOk)
//     PutBackPair(pair, "./squid.conf", "./domain.list", &error);
//
// The outputs live in one file, replaced whole (os/files/safe_file.h), so
// that a crash while it is written can never leave the squid.conf of one
// pair beside the domain.list of another. The file starts with a short
// header of text:
//
//   hostcfg kept pair 1
//   when: the run verified at 2027-01-02 10:20:00 UTC
//   squid.conf: 1234
//   domain.list: 56            ("domain.list: none" when there was none)
//
//   <the bytes of squid.conf><the bytes of domain.list>
//
// The hosts_file form keeps its third output, domain.hosts, with them, in
// the second version of the file (the first is still read), and so do the
// other forms where a domain.hosts is there, which a squid.conf in place
// may still name:
//
//   hostcfg kept pair 2
//   when: ...
//   squid.conf: 1234
//   domain.list: 56
//   domain.hosts: 78           ("domain.hosts: none" when there was none)
//
//   <squid.conf><domain.list><domain.hosts>
#ifndef HOSTCFG_SQUID_KEPT_PAIR_H_
#define HOSTCFG_SQUID_KEPT_PAIR_H_

#include <string>

namespace proxy {

struct KeptPair {
  std::string when;  // which pair this is, as the operator reads it
  std::string config;
  std::string domain_list;
  bool has_domain_list = false;
  /// The pair says what domain.hosts held (the second version): it is put
  /// back, or removed when there was none. A first-version pair leaves it
  /// alone.
  bool hosts_kept = false;
  std::string hosts = {};
  bool has_hosts = false;
};

enum class KeptPairRead { kOk, kNone, kUnreadable };

/// Reads the kept pair at `path`: kNone when there is none, kUnreadable
/// (with the reason in `error`) when the file is not one this tool wrote
/// whole.
KeptPairRead ReadKeptPair(const std::string& path, KeptPair* pair, std::string* error);

/// True when anything has the name `path` (a kept pair, or what stands in
/// its way).
bool KeptPairExists(const std::string& path);

/// Keeps the outputs now at `config_path` and `domain_list_path` as the pair
/// of `when` in `path`, and with a `hosts_path` (the hosts_file form) the
/// domain.hosts there too, in the second version. False, with the reason in
/// `error`, when squid.conf cannot be read (a missing one included: there
/// is no pair to keep) or the file cannot be written; an older kept pair
/// then stays as it was.
bool KeepPair(const std::string& path, const std::string& config_path,
              const std::string& domain_list_path, const std::string& when, std::string* error,
              const std::string& hosts_path = std::string());

/// True when the outputs in place hold exactly `pair`'s bytes (domain.hosts
/// at `hosts_path` included, when the pair kept it).
bool PairInPlace(const KeptPair& pair, const std::string& config_path,
                 const std::string& domain_list_path,
                 const std::string& hosts_path = std::string());

/// Puts `pair` back in place of the outputs, each by the safe replace,
/// domain.hosts first (when the pair kept it and `hosts_path` is given),
/// then squid.conf (an output the pair lacks is removed). False, with the
/// reason in `error`, when an output could not be put back.
bool PutBackPair(const KeptPair& pair, const std::string& config_path,
                 const std::string& domain_list_path, std::string* error,
                 const std::string& hosts_path = std::string());

/// "2027-01-02 10:20:00 UTC", the time now.
std::string TimeNowText();

}  // namespace proxy

#endif  // HOSTCFG_SQUID_KEPT_PAIR_H_
