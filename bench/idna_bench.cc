// A-labels of the bindings' names: the tool's conversion (for these names
// its own Punycode encoder, which takes names of ASCII and the ideographs
// U+4E00..U+9FA5 before the library) beside ICU's UTS #46 processing as the
// tool calls it for other names (UTF-16, opened at run time), ICU's UTF-8
// entry and libidn2's, on the same names, in one run.
//
//   idna_bench [NAMES]      (default 1,000,000; a quarter of them Chinese)
//
// Only the names outside ASCII are converted (ASCII host names skip the
// conversion in the tool), so each line times those; the outputs of the
// four are compared name by name.
#include <idn2.h>
#include <unicode/uidna.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "names/idna.h"
#include "names/idna_uts46.h"

namespace {

struct Name {
  std::u16string wide;
  std::string utf8;
};

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The Chinese names of the bindings: two to four ideographs, then an ASCII
// or a Chinese top-level label, drawn from a fixed seed.
std::vector<Name> ChineseNames(size_t count) {
  std::vector<Name> names(count);
  uint32_t seed = 1;
  for (size_t i = 0; i < count; ++i) {
    Name& n = names[i];
    for (size_t k = 0; k < 2 + i % 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      char16_t c = static_cast<char16_t>(0x4E00 + (seed >> 8) % 0x5000);
      n.wide += c;
      AppendUtf8(c, &n.utf8);
    }
    const std::u16string tld = i % 2 ? u".example" : u".\u4E2D\u56FD";
    n.wide += tld;
    for (char16_t c : tld) AppendUtf8(c, &n.utf8);
  }
  return names;
}

template <typename Convert>
double Time(const std::vector<Name>& names, std::vector<std::string>* out, Convert convert) {
  out->assign(names.size(), std::string());
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < names.size(); ++i) convert(names[i], &(*out)[i]);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::vector<Name> names = ChineseNames(total / 4);

  std::vector<std::string> tool, icu_utf16, icu_utf8, idn2;
  const double tool_s = Time(names, &tool, [](const Name& n, std::string* a) {
    std::string error;
    if (!base::ToALabels(n.wide, a, &error)) a->clear();
  });
  // Opened before the timing, as the tool's first such name would.
  std::string load_error;
  if (!base::Uts46Loads(base::SystemUts46Library(), &load_error)) return 1;
  const double icu_utf16_s = Time(names, &icu_utf16, [](const Name& n, std::string* a) {
    std::string error;
    if (!base::Uts46ToALabels(base::SystemUts46Library(), n.wide, a, &error)) a->clear();
  });

  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return 1;
  const double icu_s = Time(names, &icu_utf8, [idna](const Name& n, std::string* a) {
    char out[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode e = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, n.utf8.data(), static_cast<int32_t>(n.utf8.size()),
                                         out, sizeof out, &info, &e);
    if (U_SUCCESS(e) && info.errors == 0) a->assign(out, static_cast<size_t>(len));
  });
  uidna_close(idna);

  const double idn2_s = Time(names, &idn2, [](const Name& n, std::string* a) {
    char* out = nullptr;
    if (idn2_to_ascii_8z(n.utf8.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) == IDN2_OK) {
      a->assign(out);
      idn2_free(out);
    }
  });

  size_t differ = 0, refused = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    differ += tool[i] != icu_utf16[i] || tool[i] != icu_utf8[i] || tool[i] != idn2[i];
    refused += tool[i].empty();
  }
  const double n = static_cast<double>(names.size());
  std::printf("%zu names, %zu outside ASCII (%zu refused, %zu differ between the four)\n", total,
              names.size(), refused, differ);
  std::printf("| conversion | time | per name | / tool |\n|---|---|---|---|\n");
  const struct {
    const char* label;
    double seconds;
  } rows[] = {{"tool: ToALabels, by its own Punycode encoder", tool_s},
              {"ICU uidna_nameToASCII (UTF-16), opened at run time", icu_utf16_s},
              {"ICU uidna_nameToASCII_UTF8", icu_s},
              {"libidn2 idn2_to_ascii_8z, NONTRANSITIONAL + NFC_INPUT", idn2_s}};
  for (const auto& row : rows) {
    std::printf("| %s | %.3f s | %.2f us | %.2f |\n", row.label, row.seconds, row.seconds * 1e6 / n,
                row.seconds / tool_s);
  }
  return differ == 0 ? 0 : 1;
}
