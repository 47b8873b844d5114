#include "base/idna.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(IdnaTest, UnicodeNamesBecomeALabels) {
  struct Case {
    std::u16string name;
    std::string ascii;
  } cases[] = {
      {u"faß.de", "xn--fa-hia.de"},  // non-transitional: not fass.de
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

TEST(IdnaTest, NamesThatCannotBeConvertedAreRefused) {
  const std::u16string refused[] = {
      std::u16string(u"a\xD800.test"),         // lone surrogate
      u"\u2615\u0301x\u200D.test",             // joiner out of context
      std::u16string(64, u'\u00FC') + u".de",  // label too long once encoded
  };
  for (const std::u16string& name : refused) {
    std::string ascii = "unchanged", error;
    EXPECT_FALSE(ToALabels(name, &ascii, &error));
    EXPECT_EQ("unchanged", ascii);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace base
