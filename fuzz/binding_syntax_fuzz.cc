// The row syntax on any text (the input as UTF-8, so that every mapping of
// the conversion is reached): a value that passes is one dstdomain value as
// written, whatever the text it came from (a fullwidth hyphen maps to '-');
// the plain-name shortcut gives what the full rules give, on UTF-16 and on
// the UTF-8 it came from; an address that
// passes is a literal whose name-safe id is a label of its own; the
// cache_peer_domain forms hold no byte that Squid reads as syntax.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_values.h"
#include "proxy/binding_syntax.h"
#include "text/utf.h"

namespace {

using fuzzing::Check;

void CheckDomainValue(std::u16string_view raw) {
  proxy::DomainValue fast{"unchanged", false}, full{"unchanged", false};
  const proxy::FieldCheck a = proxy::ParseDomainValue(raw, &fast);
  const proxy::FieldCheck b = proxy::ParseDomainValueByRules(raw, &full);
  Check(a.problem == b.problem && a.byte == b.byte && a.detail == b.detail);
  Check(fast.name == full.name && fast.wildcard == full.wildcard);
  if (!a.ok()) {
    Check(fast.name == "unchanged");
    return;
  }
  const std::string written = (fast.wildcard ? "." : "") + fast.name;
  Check(fuzzing::IsDomainValue(written));
}

// The shortcut on UTF-8 as the database hands it over: where it takes the
// bytes, the rules take their UTF-16 and give the same value; where it does
// not, it leaves the value alone.
void CheckUtf8Shortcut(std::string_view utf8) {
  proxy::DomainValue fast{"unchanged", false}, full{"unchanged", false};
  if (!proxy::ParsePlainDomainValue(utf8, &fast)) {
    Check(fast.name == "unchanged" && !fast.wildcard);
    return;
  }
  Check(proxy::ParseDomainValueByRules(base::Utf8ToUtf16(utf8), &full).ok());
  Check(fast.name == full.name && fast.wildcard == full.wildcard);
}

void CheckPeerAddress(std::string_view raw) {
  proxy::PeerAddress address;
  if (!proxy::ParsePeerAddress(raw, &address).ok()) return;
  Check(fuzzing::IsPrintableToken(address.text) && !address.text.empty());
  // "hcd_" and the id make an ACL name within the oldest limit of 31.
  Check(!address.id.empty() && address.id.size() <= 27);
  for (char c : address.id) Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  // The canonical form is a fixed point.
  proxy::PeerAddress again;
  Check(proxy::ParsePeerAddress(address.text, &again).ok());
  Check(again.text == address.text && again.id == address.id);
}

// Bytes of the code page Squid reads as syntax in a cache_peer_domain line
// or a domain.list line: blanks, controls, quotes, '#'.
bool HoldsSyntaxByte(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '"' || c == '\'' || c == '#' || c == '\\') return true;
  }
  return false;
}

void CheckListedForms(std::string_view raw) {
  std::string domain = "unchanged", address = "unchanged";
  if (proxy::PrepareListedDomain(raw, &domain).ok()) {
    Check(!HoldsSyntaxByte(domain) && domain.find('*') == std::string::npos);
  }
  if (proxy::PrepareListedAddress(raw, &address).ok()) Check(!HoldsSyntaxByte(address));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckDomainValue(base::Utf8ToUtf16(bytes));
  CheckUtf8Shortcut(bytes);
  // The same bytes as UTF-16 units, to reach lone surrogates too.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckDomainValue(units);
  CheckPeerAddress(bytes);
  CheckListedForms(bytes);
  return 0;
}
