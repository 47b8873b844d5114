#include "names/idna_uts46.h"

#include "os/process/shared_library.h"
#include "text/utf.h"

namespace base {
namespace {

// Non-transitional, as browsers and registries do: the deviation characters
// (ß, ς, ZWJ, ZWNJ) keep A-labels of their own instead of being mapped to
// look-alikes ("faß.de" is "xn--fa-hia.de", never "fass.de", another
// registered name). The Bidi rule and the joiners' context are checked, as
// the URL standard that browsers follow asks.
constexpr uint32_t kOptions = kUts46NontransitionalToAscii | kUts46CheckBidi | kUts46CheckContextJ;

// Hyphens are not checked (the URL standard's CheckHyphens=false): browsers
// send "ab--c.example" and a label ending in '-' as they are. The callers
// check the first character themselves.
constexpr uint32_t kIgnoredErrors =
    kUts46ErrorLeadingHyphen | kUts46ErrorTrailingHyphen | kUts46ErrorHyphen34;

// A DNS name is at most 253 bytes (254 with the root's dot); a longer result
// is refused whatever its exact length.
constexpr int32_t kMaxAscii = 256;

// Status codes of the interface: zero and below are success or warnings,
// above an error; buffer overflow is 15.
constexpr int kBufferOverflow = 15;

struct Loaded {
  void* idna = nullptr;
  Uts46NameToAsciiFn name_to_ascii = nullptr;
  std::string error;
};

Loaded Load(const Uts46Library& library) {
  Loaded loaded;
  void* handle = OpenSharedLibrary(library.file, &loaded.error);
  if (!handle) return loaded;
  auto open = reinterpret_cast<Uts46OpenFn>(FindSymbol(handle, library.open_symbol, &loaded.error));
  auto to_ascii = reinterpret_cast<Uts46NameToAsciiFn>(
      FindSymbol(handle, library.name_to_ascii_symbol, &loaded.error));
  if (!open || !to_ascii) return loaded;
  int status = 0;
  void* idna = open(kOptions, &status);
  if (!idna || status > 0) {
    loaded.error = std::string(library.file) + " refused to open its UTS #46 processing (status " +
                   std::to_string(status) + ")";
    return loaded;
  }
  loaded.idna = idna;
  loaded.name_to_ascii = to_ascii;
  return loaded;
}

// The reason for the first error bit that matters.
std::string Describe(uint32_t errors) {
  struct Reason {
    uint32_t bit;
    const char* text;
  };
  static const Reason kReasons[] = {
      {kUts46ErrorDisallowed, "a character that no domain name may hold"},
      {kUts46ErrorPunycode, "an xn-- label that is not valid Punycode"},
      {kUts46ErrorInvalidAceLabel, "an xn-- label that does not decode to a valid label"},
      {kUts46ErrorContextJ, "a joiner (ZWJ or ZWNJ) out of its context"},
      {kUts46ErrorBidi, "right-to-left text that breaks the Bidi rule"},
      {kUts46ErrorLeadingCombiningMark, "a label that starts with a combining mark"},
      {kUts46ErrorEmptyLabel, "an empty label"},
      {kUts46ErrorLabelTooLong, "a label longer than 63 bytes once converted"},
      {kUts46ErrorDomainNameTooLong, "longer than 253 bytes once converted"},
  };
  for (const Reason& reason : kReasons) {
    if (errors & reason.bit) return reason.text;
  }
  return "refused by UTS #46 processing (errors " + std::to_string(errors) + ")";
}

// Opened on first use, once (thread-safe), and kept for the run. A build
// has one library, so the first caller's is the one.
const Loaded& Conversion(const Uts46Library& library) {
  static const Loaded conversion = Load(library);
  return conversion;
}

}  // namespace

bool Uts46Loads(const Uts46Library& library, std::string* error) {
  const Loaded& conversion = Conversion(library);
  if (!conversion.idna) *error = conversion.error;
  return conversion.idna != nullptr;
}

bool Uts46ToALabels(const Uts46Library& library, std::u16string_view name, std::string* ascii,
                    std::string* error) {
  const Loaded& conversion = Conversion(library);
  if (!conversion.idna) {
    *error = conversion.error;
    return false;
  }
  if (HoldsLoneSurrogate(name)) {
    *error = "a lone UTF-16 surrogate";
    return false;
  }
  if (name.size() > static_cast<size_t>(INT32_MAX)) {
    *error = Describe(kUts46ErrorDomainNameTooLong);
    return false;
  }
  char16_t out[kMaxAscii];
  Uts46Info info = {sizeof(Uts46Info), 0, 0, 0, 0, 0};
  int status = 0;
  int32_t n =
      conversion.name_to_ascii(conversion.idna, name.data(), static_cast<int32_t>(name.size()), out,
                               kMaxAscii, &info, &status);
  if (status == kBufferOverflow) {
    *error = Describe(kUts46ErrorDomainNameTooLong);
    return false;
  }
  if (status > 0 || n < 0) {
    *error = "UTS #46 processing failed (status " + std::to_string(status) + ")";
    return false;
  }
  uint32_t errors = info.errors & ~kIgnoredErrors;
  if (errors != 0) {
    *error = Describe(errors);
    return false;
  }
  ascii->assign(out, out + n);
  return true;
}

}  // namespace base
