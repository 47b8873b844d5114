#include <gtest/gtest.h>

#include "base/idna.h"

namespace base {
namespace {

TEST(IdnaWindowsTest, UnicodeNamesBecomeALabels) {
  struct Case {
    std::u16string name;
    std::string ascii;
  } cases[] = {
      {u"中文.test", "xn--fiq228c.test"},
      {u"MÜNCHEN.de", "xn--mnchen-3ya.de"},  // mapped to lower case
      {u"u\u0308.de", "xn--tda.de"},         // decomposed ü, composed first
      {u"plain.test", "plain.test"},
  };
  for (const Case& c : cases) {
    std::string ascii, error;
    EXPECT_TRUE(ToALabels(c.name, &ascii, &error)) << c.ascii << ": " << error;
    EXPECT_EQ(c.ascii, ascii);
  }
}

// Refused rather than converted to a look-alike: "faß.de" must never become
// "fass.de", which is another name.
TEST(IdnaWindowsTest, NamesThatCannotBeConvertedSafelyAreRefused) {
  const std::u16string refused[] = {
      u"faß.de",
      u"FAẞ.de",
      u"ς.gr",
      u"a\u200Db.test",
      std::u16string(u"a\xD800.test"),         // lone surrogate
      std::u16string(64, u'\u00FC') + u".de",  // label too long once encoded
  };
  for (const std::u16string& name : refused) {
    std::string ascii = "unchanged", error;
    EXPECT_FALSE(ToALabels(name, &ascii, &error)) << ascii;
    EXPECT_EQ("unchanged", ascii);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace base
