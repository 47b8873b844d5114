#include "names/idna.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Where a case holds. UTS #46 processing (POSIX; Windows with icu.dll) gives
// exactly the expected result for every case. The older IDNA of a Windows
// without icu.dll must agree on the kEverywhere cases and refuse the
// deviation names; on the rest it converts a name either to the same A-label
// or not at all, never to another name, and what it refuses follows its own
// rules (it checks neither the Bidi rule nor xn-- labels).
enum Holds { kEverywhere, kDeviation, kUts46 };

struct Case {
  std::u16string name;
  std::string ascii;  // empty: refused
  Holds holds;
};

void Check(const Case& c) {
  std::string ascii = "unchanged", error;
  const bool converted = ToALabels(c.name, &ascii, &error);
  SCOPED_TRACE(c.ascii.empty() ? "refused case" : c.ascii);
  if (!converted) {
    EXPECT_EQ("unchanged", ascii);
    EXPECT_FALSE(error.empty());
  }
  if (ConvertsNonTransitionally() || c.holds == kEverywhere) {
    EXPECT_EQ(!c.ascii.empty(), converted) << error;
    if (converted) {
      EXPECT_EQ(c.ascii, ascii);
    }
  } else if (c.holds == kDeviation) {
    EXPECT_FALSE(converted) << ascii;
  } else if (converted && !c.ascii.empty()) {
    EXPECT_EQ(c.ascii, ascii);
  }
}

// Expectations follow the standard's mapping table and validity rules with
// the options browsers use (non-transitional, CheckBidi, CheckJoiners, no
// hyphen checks).
TEST(IdnaTest, NamesBecomeTheALabelsBrowsersSend) {
  const Case cases[] = {
      {u"中文.test", "xn--fiq228c.test", kEverywhere},
      {u"MÜNCHEN.de", "xn--mnchen-3ya.de", kEverywhere},  // mapped to lower case
      {u"ÜBER.DE", "xn--ber-goa.de", kEverywhere},        // the ASCII label too
      {u"u\u0308.de", "xn--tda.de", kEverywhere},         // decomposed ü, composed first
      {u"plain.test", "plain.test", kEverywhere},
      // Deviation characters keep their own A-labels, never a look-alike's.
      {u"faß.de", "xn--fa-hia.de", kDeviation},  // not fass.de
      {u"Faß.DE", "xn--fa-hia.de", kDeviation},
      {u"βόλος.com", "xn--nxasmm1c.com", kDeviation},                      // final sigma kept
      {u"\u0915\u094D\u200C\u0937.in", "xn--11b2ezcs70k.in", kDeviation},  // ZWNJ after virama
      // Capital sharp s and capital sigma are mapped, not deviations.
      {u"FAẞ.de", "fass.de", kDeviation},
      {u"ΒΌΛΟΣ.com", "xn--nxasmq6b.com", kUts46},
      // Compatibility forms: fullwidth letters, the Kelvin sign, and the
      // fullwidth, ideographic and halfwidth ideographic full stops.
      {u"ｅｘａｍｐｌｅ．ｃｏｍ", "example.com", kUts46},
      {u"ＭÜＮＣＨＥＮ.de", "xn--mnchen-3ya.de", kUts46},
      {u"中文\uFF0Etest", "xn--fiq228c.test", kUts46},
      {u"中文\u3002test", "xn--fiq228c.test", kUts46},
      {u"中文\uFF61test", "xn--fiq228c.test", kUts46},
      {u"\u212Aöln.de", "xn--kln-sna.de", kUts46},
      {u"a\u00ADb.de", "ab.de", kUts46},  // soft hyphen: ignored
      // Emoji are valid in UTS #46 (not in IDNA2008 proper).
      {u"\u2615.us", "xn--53h.us", kUts46},
      {u"\U0001F600.example", "xn--e28h.example", kUts46},
      // xn-- input: checked, kept, and lower-cased.
      {u"xn--fa-hia.中文", "xn--fa-hia.xn--fiq228c", kUts46},
      {u"XN--FA-HIA.de", "xn--fa-hia.de", kDeviation},  // the A-label of faß.de
      // ASCII names with a valid A-label: kept as they are, in lower case.
      {u"xn--fiq228c.example", "xn--fiq228c.example", kEverywhere},
      {u"XN--FIQ228C.example", "xn--fiq228c.example", kEverywhere},
      {u"a.Xn--55qx5d.test", "a.xn--55qx5d.test", kEverywhere},
      // Hyphens are not checked, as in browsers.
      {u"ab--ü.de", "xn--ab---3ra.de", kUts46},
      {u"ü-.de", "xn----dha.de", kUts46},
  };
  for (const Case& c : cases) Check(c);
}

TEST(IdnaTest, NamesThatCannotBeConvertedAreRefused) {
  const Case cases[] = {
      {std::u16string(u"a\xD800.test"), "", kEverywhere},  // lone surrogate
      {std::u16string(u"a\xDC00\xD800.test"), "", kEverywhere},
      {std::u16string(64, u'\u00FC') + u".de", "", kEverywhere},  // label too long once encoded
      {u"a\u200Db.test", "", kEverywhere},                        // joiner out of context
      {u"\u2615\u0301x\u200D.test", "", kEverywhere},
      {u"\u05D0a.il", "", kUts46},      // right-to-left and Latin in one label
      {u"\u0301a.de", "", kUts46},      // leading combining mark
      {u"\uFDD0.test", "", kUts46},     // noncharacter
      {u"xn--a.中文", "", kUts46},      // xn-- label of no valid label
      {u"xn--u-ccb.中文", "", kUts46},  // xn-- label not in NFC
      // All-ASCII names whose xn-- label is no valid A-label: no browser
      // sends them, whatever the conversion.
      {u"xn--a.test", "", kEverywhere},        // decodes to no valid label
      {u"xn--.test", "", kEverywhere},         // nothing after the prefix
      {u"xn--55qx5d-.test", "", kEverywhere},  // decodes to ASCII alone
      {u"XN--55QX5D-.test", "", kEverywhere},
      {u"xn---.test", "", kEverywhere},                   // not Punycode
      {u"a.xn--u-ccb.test", "", kUts46},                  // not in NFC
      {std::u16string(200, u'\u00FC'), "", kEverywhere},  // longer than any name
  };
  for (const Case& c : cases) Check(c);
}

// A long run of ASCII labels after one Unicode label: the name comes out
// longer than 253 bytes, which no DNS name may be.
TEST(IdnaTest, ANameTooLongOnceConvertedIsRefused) {
  std::u16string name = u"ü";
  for (int i = 0; i < 4; ++i) name += u"." + std::u16string(62, u'a');
  std::string ascii, error;
  EXPECT_FALSE(ToALabels(name, &ascii, &error));
  EXPECT_FALSE(error.empty());
  name.resize(name.size() - 20);
  EXPECT_TRUE(ToALabels(name, &ascii, &error)) << error;
  EXPECT_EQ(ascii.size(), name.size() + 6);  // "ü" is "xn--tda"
}

}  // namespace
}  // namespace base
