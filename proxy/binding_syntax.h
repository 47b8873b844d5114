// What a binding's fields may hold before they go into the proxy's
// configuration. Tenants choose their own domains, so a domain or an address
// is outside input: a blank, '#', a quote or a line break in it would add
// tokens, comments or lines that Squid obeys. These checks keep each value
// to what its place in the file can hold.
#ifndef HOSTCFG_PROXY_BINDING_SYNTAX_H_
#define HOSTCFG_PROXY_BINDING_SYNTAX_H_

#include <string>
#include <string_view>

namespace proxy {

/// Why a field was refused; kNone when it was not.
enum class FieldProblem {
  kNone,
  kEmpty,
  kControlByte,
  kBlank,
  kForbiddenByte,  // `byte` says which
  kInnerAsterisk,  // a '*' after the leading run of the wildcard
  kLeadingHyphen,  // `detail` is "once converted" when the mapping made the '-'
  kNoName,         // a wildcard with nothing after it
  kEmptyLabel,
  kLongLabel,
  kLongName,
  kNotConvertible,  // no A-label form; `detail` says why
  kNotLiteral,      // not an IPv4 or IPv6 literal
  kBoundElsewhere,  // the name belongs to the peer at `detail`
  kNestedBinding,   // `detail` describes the wildcards around it
};

struct FieldCheck {
  FieldProblem problem = FieldProblem::kNone;
  char byte = 0;
  std::string detail;
  bool ok() const { return problem == FieldProblem::kNone; }
};

/// The reason as the operator reads it, e.g. "holds a blank".
std::string DescribeProblem(const FieldCheck& check);

/// `text` without blanks (spaces and tabs) at either end.
std::string_view TrimBlanks(std::string_view text);
std::u16string_view TrimBlanks(std::u16string_view text);

/// Bytes a host name may hold: letters, digits, '-', '.', '_', and every byte
/// of 0x80 and above (names written in the code page). The first byte outside
/// them decides the problem.
FieldCheck CheckHostNameBytes(std::string_view text);

// --- cache_peer_domain lines -----------------------------------------------

/// A domain for a cache_peer_domain line: `raw` with every '*' removed and
/// then trimmed, into `domain`. The empty domain is accepted (it adds no
/// token, as it always has).
FieldCheck PrepareListedDomain(std::string_view raw, std::string* domain);

/// A peer address for a cache_peer line: `raw` trimmed, into `address`. It
/// must be empty, an IPv6 literal, or made of host-name bytes (which an IPv4
/// literal is).
FieldCheck PrepareListedAddress(std::string_view raw, std::string* address);

// --- dstdomain ACLs and cache_peer_access -----------------------------------

/// A peer address as a literal: its canonical text and a name-safe id.
struct PeerAddress {
  std::string text;  // inet_ntop's form: "10.0.0.5", "fd00::5"
  std::string id;    // "10_0_0_5"; for IPv6 "6" and the base32 of its 16 bytes
};

/// `raw`, trimmed, as an IPv4 or IPv6 literal. `address` is written only when
/// the check passes.
FieldCheck ParsePeerAddress(std::string_view raw, PeerAddress* address);

/// The id of an address already in its canonical text (PeerAddress::text),
/// into `id`, reusing its room: an IPv4 address's is its text with the dots
/// made '_', with no parse.
void CanonicalPeerId(std::string_view text, std::string* id);

/// One dstdomain value: `name` in A-label form, lower case, without the
/// leading dot of a wildcard or a trailing dot.
struct DomainValue {
  std::string name;
  bool wildcard = false;
};

/// The longest name and label the resolver and the proxy take.
constexpr size_t kMaxNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

/// `raw` (the database's Unicode text) as a dstdomain value: trimmed; a
/// leading run of '*' (or a leading '.') makes it a wildcard; one trailing dot
/// is dropped; non-ASCII names become A-labels, and xn-- labels are checked
/// as the conversion checks them. `value` is written only when the check
/// passes.
FieldCheck ParseDomainValue(std::u16string_view raw, DomainValue* value);

/// True when the proxy would read `name` (a DomainValue's) as an IPv4
/// address rather than look it up: a Host the system's numeric parser takes
/// ("10.0.0.8", "2142068483", "127.1", "0x7f.1"). Such a parser needs its
/// last part numeric, so every name whose last label is decimal digits, or
/// "0x" and hex digits, counts: it may count names the parser refuses, never
/// the other way.
bool NameSpellsAddress(std::string_view name);

/// ParseDomainValue's common case on the database's UTF-8 as it comes: true
/// when `raw` is a plain ASCII name (host-name bytes, no xn-- label, labels
/// within bounds), with `value` set as ParseDomainValue sets it for the same
/// text; false for any other text, which ParseDomainValue of its UTF-16 then
/// decides, with `value` as it was.
bool ParsePlainDomainValue(std::string_view raw, DomainValue* value);

/// ParseDomainValue without its one-pass shortcut for plain ASCII names:
/// the rules as they are written, which the shortcut must agree with on
/// every text.
FieldCheck ParseDomainValueByRules(std::u16string_view raw, DomainValue* value);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_BINDING_SYNTAX_H_
