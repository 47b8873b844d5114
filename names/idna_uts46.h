// The UTS #46 conversion of the Unicode library (ICU's C interface), shared
// by the builds that find it at run time: the POSIX build opens the system's
// libicuuc, Windows 10 and later ship it as icu.dll. Nothing here links
// against it; the library is opened on the first name that needs it.
#ifndef HOSTCFG_NAMES_IDNA_UTS46_H_
#define HOSTCFG_NAMES_IDNA_UTS46_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The parts of the C interface the conversion uses, declared here so that a
// build without the library's headers (Windows) can call it too; the POSIX
// build checks them against the real headers.
struct Uts46Info {
  int16_t size;
  int8_t is_transitional_different;
  int8_t reserved_b3;
  uint32_t errors;
  int32_t reserved_i2;
  int32_t reserved_i3;
};

// Processing options and error bits of the interface.
constexpr uint32_t kUts46CheckBidi = 0x4;
constexpr uint32_t kUts46CheckContextJ = 0x8;
constexpr uint32_t kUts46NontransitionalToAscii = 0x10;
constexpr uint32_t kUts46ErrorEmptyLabel = 0x1;
constexpr uint32_t kUts46ErrorLabelTooLong = 0x2;
constexpr uint32_t kUts46ErrorDomainNameTooLong = 0x4;
constexpr uint32_t kUts46ErrorLeadingHyphen = 0x8;
constexpr uint32_t kUts46ErrorTrailingHyphen = 0x10;
constexpr uint32_t kUts46ErrorHyphen34 = 0x20;
constexpr uint32_t kUts46ErrorLeadingCombiningMark = 0x40;
constexpr uint32_t kUts46ErrorDisallowed = 0x80;
constexpr uint32_t kUts46ErrorPunycode = 0x100;
constexpr uint32_t kUts46ErrorInvalidAceLabel = 0x400;
constexpr uint32_t kUts46ErrorBidi = 0x800;
constexpr uint32_t kUts46ErrorContextJ = 0x1000;

using Uts46OpenFn = void* (*)(uint32_t options, int* status);
using Uts46NameToAsciiFn = int32_t (*)(const void* idna, const char16_t* name, int32_t length,
                                       char16_t* dest, int32_t capacity, Uts46Info* info,
                                       int* status);

// Where the platform finds the conversion: the library's file and the names
// of its two entry points.
struct Uts46Library {
  const char* file;
  const char* open_symbol;
  const char* name_to_ascii_symbol;
};

// The library of this platform: the system's libicuuc on POSIX, icu.dll on
// Windows.
const Uts46Library& SystemUts46Library();

// Whether `library` opens, with the reason in `error` when it does not. It
// is opened once a run, on the first call of this or Uts46ToALabels.
bool Uts46Loads(const Uts46Library& library, std::string* error);

// The conversion of `name`, as ToALabels (names/idna.h) gives it. False with
// the loader's reason when the library cannot be opened.
bool Uts46ToALabels(const Uts46Library& library, std::u16string_view name, std::string* ascii,
                    std::string* error);

}  // namespace base

#endif  // HOSTCFG_NAMES_IDNA_UTS46_H_
