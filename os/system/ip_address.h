// IP address literals, read and written as the system's own address
// functions do: the dotted quad of IPv4 and every form of IPv6, with the
// canonical text (lower case, the longest run of zeros as "::") back.
#ifndef HOSTCFG_OS_SYSTEM_IP_ADDRESS_H_
#define HOSTCFG_OS_SYSTEM_IP_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

struct IpAddress {
  enum class Family { kV4, kV6 };
  Family family = Family::kV4;
  /// Network order; the first 4 bytes for IPv4.
  uint8_t bytes[16] = {};
};

/// Reads `text`, all of it, as an IPv4 literal (four decimal parts, nothing
/// else) or else as an IPv6 literal (no brackets, no zone). False for any
/// other text, a NUL byte or a blank among it included; `address` is then
/// unchanged.
bool ParseIpAddress(std::string_view text, IpAddress* address);

/// The canonical text of `address`.
std::string IpAddressText(const IpAddress& address);

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_IP_ADDRESS_H_
