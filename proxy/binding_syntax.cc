#include "proxy/binding_syntax.h"

#include <algorithm>
#include <type_traits>

#include "names/idna.h"
#include "os/system/ip_address.h"
#include "text/ascii.h"

namespace proxy {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// For each byte: its lower-case form when host names hold it (the dot
// included), 0 when they do not (every byte from 0x80 on among them). One
// look-up stands for the tests and the folding a name needs character by
// character.
struct HostNameTable {
  char folded[256] = {};
  constexpr HostNameTable() {
    for (int c = 'a'; c <= 'z'; ++c) folded[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) folded[c] = static_cast<char>(c - 'A' + 'a');
    for (int c = '0'; c <= '9'; ++c) folded[c] = static_cast<char>(c);
    folded[static_cast<int>('-')] = '-';
    folded[static_cast<int>('.')] = '.';
    folded[static_cast<int>('_')] = '_';
  }
};
constexpr HostNameTable kHostName;

// The folded host-name form of `c`, or 0 when no host name holds it.
template <typename Char>
char FoldedHostNameByte(Char c) {
  const auto u = static_cast<std::make_unsigned_t<Char>>(c);
  if constexpr (sizeof(Char) == 1) {
    return kHostName.folded[u];
  } else {
    return u < 0x80 ? kHostName.folded[u] : 0;
  }
}

bool IsHostNameAscii(unsigned char c) { return c < 0x80 && kHostName.folded[c] != 0; }

FieldCheck Problem(FieldProblem problem, char byte = 0, std::string detail = "") {
  FieldCheck check;
  check.problem = problem;
  check.byte = byte;
  check.detail = std::move(detail);
  return check;
}

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// A control byte anywhere inside a field (outer tabs are blanks, which are
// trimmed) refuses it before any other rule: a NUL
// in particular must never end the value early, as it would if the text were
// read as a C string, and the part before it be taken as the value.
template <typename Char>
bool HoldsControlByte(std::basic_string_view<Char> text) {
  for (Char c : text) {
    if (IsControl(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c)))) return true;
  }
  return false;
}

// The problem of an ASCII character that no host name holds.
FieldCheck AsciiProblem(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return Problem(FieldProblem::kControlByte);
  if (c == ' ') return Problem(FieldProblem::kBlank);
  return Problem(FieldProblem::kForbiddenByte, static_cast<char>(c));
}

// White space outside ASCII: Squid does not split on it, but a name holding
// it is no name, and mapping could turn some of it into a plain blank.
bool IsUnicodeSpace(char16_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Base32 (RFC 4648's alphabet in lower case, no padding): 16 bytes give 26
// characters, short enough for the proxy's oldest name limit of 31.
std::string Base32(const unsigned char* bytes, size_t count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < count; ++i) {
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// Label and length rules of a dotted ASCII name.
template <typename Char>
FieldCheck CheckLabels(std::basic_string_view<Char> name) {
  if (name.size() > kMaxNameBytes) return Problem(FieldProblem::kLongName);
  size_t start = 0;
  for (;;) {
    size_t dot = name.find(Char('.'), start);
    size_t end = dot == std::basic_string_view<Char>::npos ? name.size() : dot;
    if (end == start) return Problem(FieldProblem::kEmptyLabel);
    if (end - start > kMaxLabelBytes) return Problem(FieldProblem::kLongLabel);
    if (dot == std::basic_string_view<Char>::npos) return FieldCheck();
    start = dot + 1;
  }
}

}  // namespace

std::string DescribeProblem(const FieldCheck& check) {
  switch (check.problem) {
    case FieldProblem::kNone:
      return "is valid";
    case FieldProblem::kEmpty:
      return "is empty";
    case FieldProblem::kControlByte:
      return "holds a control byte";
    case FieldProblem::kBlank:
      return "holds a blank";
    case FieldProblem::kForbiddenByte:
      return std::string("holds '") + check.byte + "', which no host name holds";
    case FieldProblem::kInnerAsterisk:
      return "holds '*' after its start";
    case FieldProblem::kLeadingHyphen:
      return check.detail.empty() ? "starts with '-'" : "starts with '-' " + check.detail;
    case FieldProblem::kNoName:
      return "is a wildcard without a name";
    case FieldProblem::kEmptyLabel:
      return "has an empty label";
    case FieldProblem::kLongLabel:
      return "has a label longer than 63 bytes";
    case FieldProblem::kLongName:
      return "is longer than 253 bytes";
    case FieldProblem::kNotConvertible:
      return "has no A-label form (" + check.detail + ")";
    case FieldProblem::kNotLiteral:
      return "is not an IPv4 or IPv6 address";
    case FieldProblem::kBoundElsewhere:
      return "is already bound to peer " + check.detail;
    case FieldProblem::kNestedBinding:
      return "lies under " + check.detail;
  }
  return "is refused";
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

FieldCheck CheckHostNameBytes(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !IsHostNameAscii(u)) return AsciiProblem(u);
  }
  return FieldCheck();
}

FieldCheck PrepareListedDomain(std::string_view raw, std::string* domain) {
  // The common case, a clean name, is written straight into `domain` (whose
  // room a caller reuses row after row); anything else goes the long way,
  // which finds the problem to report.
  std::string_view kept = raw;
  while (!kept.empty() && (kept.front() == '*' || IsBlank(kept.front()))) kept.remove_prefix(1);
  while (!kept.empty() && (kept.back() == '*' || IsBlank(kept.back()))) kept.remove_suffix(1);
  bool clean = true;
  bool starred = false;
  for (char c : kept) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !IsHostNameAscii(u)) {
      if (c != '*') {
        clean = false;
        break;
      }
      starred = true;
    }
  }
  if (clean) {
    domain->assign(kept.data(), kept.size());
    if (starred) domain->erase(std::remove(domain->begin(), domain->end(), '*'), domain->end());
    return FieldCheck();
  }
  std::string stripped(raw);
  stripped.erase(std::remove(stripped.begin(), stripped.end(), '*'), stripped.end());
  std::string_view trimmed = TrimBlanks(stripped);
  if (HoldsControlByte(trimmed)) return Problem(FieldProblem::kControlByte);
  FieldCheck check = CheckHostNameBytes(trimmed);
  if (check.ok()) domain->assign(trimmed);
  return check;
}

FieldCheck PrepareListedAddress(std::string_view raw, std::string* address) {
  const std::string_view trimmed = TrimBlanks(raw);
  // Host-name bytes hold no ':', so a text that passes them is no IPv6
  // literal, and one that fails them can only pass as one.
  FieldCheck check = CheckHostNameBytes(trimmed);
  if (!check.ok()) {
    if (HoldsControlByte(trimmed)) return Problem(FieldProblem::kControlByte);
    base::IpAddress ip;
    if (!base::ParseIpAddress(trimmed, &ip) || ip.family != base::IpAddress::Family::kV6) {
      return check;
    }
    check = FieldCheck();
  }
  address->assign(trimmed.data(), trimmed.size());
  return check;
}

// An IPv4 address already in the canonical form: four decimal numbers up to
// 255, without leading zeros, between three dots. The system's parse accepts
// it and writes it back unchanged.
bool IsCanonicalIpv4(std::string_view text) {
  size_t i = 0;
  for (int part = 1;; ++part) {
    const size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const size_t length = i - start;
    if (length == 0 || (length > 1 && text[start] == '0') || value > 255) return false;
    if (i == text.size()) return part == 4;
    if (text[i] != '.' || part == 4) return false;
    ++i;
  }
}

namespace {

// The peer id of an IPv4 address in its canonical text: the text with its
// dots made '_', into `id`, reusing its room.
void Ipv4PeerId(std::string_view text, std::string* id) {
  id->resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*id)[i] = text[i] == '.' ? '_' : text[i];
}

}  // namespace

FieldCheck ParsePeerAddress(std::string_view raw, PeerAddress* address) {
  const std::string_view view = TrimBlanks(raw);
  // The common case needs no parse, and reuses the room of `address`.
  if (IsCanonicalIpv4(view)) {
    address->text.assign(view.data(), view.size());
    Ipv4PeerId(view, &address->id);
    return FieldCheck();
  }
  std::string trimmed(view);
  if (HoldsControlByte(std::string_view(trimmed))) return Problem(FieldProblem::kControlByte);
  if (trimmed.empty()) return Problem(FieldProblem::kEmpty);
  base::IpAddress ip;
  if (!base::ParseIpAddress(trimmed, &ip)) return Problem(FieldProblem::kNotLiteral);
  PeerAddress parsed;
  parsed.text = base::IpAddressText(ip);
  if (ip.family == base::IpAddress::Family::kV4) {
    Ipv4PeerId(parsed.text, &parsed.id);
  } else {
    parsed.id = "6" + Base32(ip.bytes, 16);
  }
  *address = std::move(parsed);
  return FieldCheck();
}

void CanonicalPeerId(std::string_view text, std::string* id) {
  if (text.find(':') == std::string_view::npos) {
    Ipv4PeerId(text, id);
    return;
  }
  PeerAddress address;
  ParsePeerAddress(text, &address);
  id->swap(address.id);
}

namespace {

// The common case of ParseDomainValue: a trimmed text made only of
// host-name bytes, whose labels are all within bounds and none an xn--
// label. The full rules accept such a text, and give the same value: the
// name folded to lower case. False for anything else, which the full rules
// then decide (and report), with `value` as it was. One pass folds the name,
// refuses any other character, and checks each label as its dot is reached.
template <typename Char>
bool ParsePlainName(std::basic_string_view<Char> text, DomainValue* value) {
  size_t begin = 0;
  bool wildcard = false;
  while (begin < text.size() && text[begin] == Char('*')) {
    wildcard = true;
    ++begin;
  }
  if (begin < text.size() && text[begin] == Char('.')) {
    wildcard = true;
    ++begin;
  }
  size_t end = text.size();
  if (end > begin && text[end - 1] == Char('.')) --end;
  const size_t length = end - begin;
  if (length == 0 || length > kMaxNameBytes || text[begin] == Char('-')) return false;
  char name[kMaxNameBytes];
  // A label's bounds, and whether it is an xn-- label, which goes the long
  // way, through the conversion that checks it.
  auto plain_label = [&name](size_t start, size_t stop) {
    const size_t size = stop - start;
    return size != 0 && size <= kMaxLabelBytes &&
           !(size >= 4 && name[start] == 'x' && name[start + 1] == 'n' && name[start + 2] == '-' &&
             name[start + 3] == '-');
  };
  size_t label = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = FoldedHostNameByte(text[begin + i]);
    name[i] = c;
    // One test in the common case: neither a refused character nor a dot.
    if (c == 0 || c == '.') {
      if (c == 0 || !plain_label(label, i)) return false;
      label = i + 1;
    }
  }
  if (!plain_label(label, length)) return false;
  value->name.assign(name, length);
  value->wildcard = wildcard;
  return true;
}

}  // namespace

bool ParsePlainDomainValue(std::string_view raw, DomainValue* value) {
  return ParsePlainName(TrimBlanks(raw), value);
}

FieldCheck ParseDomainValue(std::u16string_view raw, DomainValue* value) {
  if (ParsePlainName(TrimBlanks(raw), value)) return FieldCheck();
  return ParseDomainValueByRules(raw, value);
}

FieldCheck ParseDomainValueByRules(std::u16string_view raw, DomainValue* value) {
  std::u16string_view text = TrimBlanks(raw);
  if (HoldsControlByte(text)) return Problem(FieldProblem::kControlByte);
  if (text.empty()) return Problem(FieldProblem::kEmpty);
  bool wildcard = false;
  while (!text.empty() && text.front() == u'*') {
    wildcard = true;
    text.remove_prefix(1);
  }
  // "*.name", "*name" and ".name" all mean the name and everything below it.
  if (!text.empty() && text.front() == u'.') {
    wildcard = true;
    text.remove_prefix(1);
  }
  if (!text.empty() && text.back() == u'.') text.remove_suffix(1);
  if (text.empty()) return Problem(wildcard ? FieldProblem::kNoName : FieldProblem::kEmpty);

  bool ascii = true;
  for (char16_t c : text) {
    if (c == u'*') return Problem(FieldProblem::kInnerAsterisk);
    if (c < 0x80) {
      if (!IsHostNameAscii(static_cast<unsigned char>(c))) {
        return AsciiProblem(static_cast<unsigned char>(c));
      }
    } else {
      if (IsUnicodeSpace(c)) return Problem(FieldProblem::kBlank);
      ascii = false;
    }
  }
  if (text.front() == u'-') return Problem(FieldProblem::kLeadingHyphen);

  if (ascii) {
    // Folding keeps the dots and the lengths, so the labels are checked on
    // the text as it is, and a plain name is written straight into `value`.
    FieldCheck labels = CheckLabels(text);
    if (!labels.ok()) return labels;
    // An xn-- label is converted all the same: the conversion checks that
    // its Punycode decodes to a valid label, and lower-cases it.
    if (!base::HoldsAceLabel(text)) {
      value->name.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        value->name[i] = base::FoldAscii(static_cast<char>(text[i]));
      }
      value->wildcard = wildcard;
      return FieldCheck();
    }
  }
  // Made in a buffer kept from call to call and copied into `value`, whose
  // own room a caller reuses: a walk over many names allocates for neither.
  thread_local std::string name;
  name.clear();
  {
    std::string error;
    if (!base::ToALabels(text, &name, &error)) {
      return Problem(FieldProblem::kNotConvertible, 0, error);
    }
    // The mapping must not have brought back what the checks above keep out:
    // every rule holds for the name as it is written, not only for the text
    // it came from.
    for (char c : name) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80 || !IsHostNameAscii(u)) {
        return Problem(FieldProblem::kNotConvertible, 0, "it maps to characters of no host name");
      }
    }
  }
  // A fullwidth or small hyphen (U+FF0D, U+FE63) maps to '-', and a soft
  // hyphen before one vanishes: a value the proxy would then read as one of
  // its ACL options ("-n") refuses the whole file, for every tenant.
  if (!name.empty() && name.front() == '-') {
    return Problem(FieldProblem::kLeadingHyphen, 0, "once converted");
  }
  FieldCheck labels = CheckLabels(std::string_view(name));
  if (!labels.ok()) return labels;
  value->name.assign(name);
  value->wildcard = wildcard;
  return FieldCheck();
}

bool NameSpellsAddress(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.empty()) return false;
  const bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
  if (hex) last.remove_prefix(2);
  for (const char c : last) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && hex_letter)) return false;
  }
  return true;
}

}  // namespace proxy
