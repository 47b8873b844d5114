// Internationalized domain names through the system's ICU library, opened
// on the first name outside ASCII: a run whose names are all ASCII never
// loads it. The headers give the library's file and its versioned entry
// points, and the declarations in idna_uts46.h are checked against them.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <cstddef>

#include "names/idna.h"
#include "names/idna_direct.h"
#include "names/idna_uts46.h"

namespace base {
namespace {

static_assert(kUts46CheckBidi == UIDNA_CHECK_BIDI);
static_assert(kUts46CheckContextJ == UIDNA_CHECK_CONTEXTJ);
static_assert(kUts46NontransitionalToAscii == UIDNA_NONTRANSITIONAL_TO_ASCII);
static_assert(kUts46ErrorEmptyLabel == UIDNA_ERROR_EMPTY_LABEL);
static_assert(kUts46ErrorLabelTooLong == UIDNA_ERROR_LABEL_TOO_LONG);
static_assert(kUts46ErrorDomainNameTooLong == UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
static_assert(kUts46ErrorLeadingHyphen == UIDNA_ERROR_LEADING_HYPHEN);
static_assert(kUts46ErrorTrailingHyphen == UIDNA_ERROR_TRAILING_HYPHEN);
static_assert(kUts46ErrorHyphen34 == UIDNA_ERROR_HYPHEN_3_4);
static_assert(kUts46ErrorLeadingCombiningMark == UIDNA_ERROR_LEADING_COMBINING_MARK);
static_assert(kUts46ErrorDisallowed == UIDNA_ERROR_DISALLOWED);
static_assert(kUts46ErrorPunycode == UIDNA_ERROR_PUNYCODE);
static_assert(kUts46ErrorInvalidAceLabel == UIDNA_ERROR_INVALID_ACE_LABEL);
static_assert(kUts46ErrorBidi == UIDNA_ERROR_BIDI);
static_assert(kUts46ErrorContextJ == UIDNA_ERROR_CONTEXTJ);
static_assert(sizeof(Uts46Info) == sizeof(UIDNAInfo));
static_assert(offsetof(Uts46Info, errors) == offsetof(UIDNAInfo, errors));
static_assert(sizeof(int) == sizeof(UErrorCode));
static_assert(sizeof(char16_t) == sizeof(UChar));
static_assert(U_BUFFER_OVERFLOW_ERROR == 15);

// The entry points carry the library's major version ("uidna_openUTS46_72").
#define HOSTCFG_NAME_OF(symbol) HOSTCFG_NAME_OF_EXPANDED(symbol)
#define HOSTCFG_NAME_OF_EXPANDED(symbol) #symbol

constexpr Uts46Library kIcu = {
    "libicuuc.so." U_ICU_VERSION_SHORT,
    HOSTCFG_NAME_OF(uidna_openUTS46),
    HOSTCFG_NAME_OF(uidna_nameToASCII),
};

}  // namespace

const Uts46Library& SystemUts46Library() { return kIcu; }

bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  // Names of ASCII and the common ideographs are converted here, before the
  // library is opened: a run whose names are all of them never loads it.
  if (DirectALabels(name, ascii)) return true;
  return Uts46ToALabels(kIcu, name, ascii, error);
}

bool ConvertsNonTransitionally() { return true; }

}  // namespace base
