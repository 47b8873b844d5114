// IP address literals through the system's own converters. POSIX and
// Winsock declare the same two functions, only in other headers; Winsock's
// need no WSAStartup, since they only convert text.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "os/system/ip_address.h"

namespace base {
namespace {

// Longer than any literal of either family (INET6_ADDRSTRLEN counts the NUL).
constexpr size_t kMaxLiteral = INET6_ADDRSTRLEN;

}  // namespace

bool ParseIpAddress(std::string_view text, IpAddress* address) {
  if (text.size() >= kMaxLiteral || text.find('\0') != std::string_view::npos) return false;
  char literal[kMaxLiteral];
  std::memcpy(literal, text.data(), text.size());
  literal[text.size()] = '\0';
  IpAddress parsed;
  if (inet_pton(AF_INET, literal, parsed.bytes) == 1) {
    parsed.family = IpAddress::Family::kV4;
  } else if (inet_pton(AF_INET6, literal, parsed.bytes) == 1) {
    parsed.family = IpAddress::Family::kV6;
  } else {
    return false;
  }
  *address = parsed;
  return true;
}

std::string IpAddressText(const IpAddress& address) {
  char text[kMaxLiteral];
  const int family = address.family == IpAddress::Family::kV4 ? AF_INET : AF_INET6;
  IpAddress copy = address;  // older Winsock declarations take the bytes as non-const
  if (inet_ntop(family, copy.bytes, text, sizeof text) == nullptr) return std::string();
  return text;
}

}  // namespace base
