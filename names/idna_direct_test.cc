#include "names/idna_direct.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "names/idna.h"
#include "names/idna_uts46.h"

namespace base {
namespace {

// An answer in one string: the A-labels, or "refused: " and the reason.
std::string Answer(bool converted, const std::string& ascii, const std::string& error) {
  return converted ? ascii : "refused: " + error;
}

std::string ByLibrary(std::u16string_view name) {
  std::string ascii, error;
  const bool converted = Uts46ToALabels(SystemUts46Library(), name, &ascii, &error);
  return Answer(converted, ascii, error);
}

std::string ByTool(std::u16string_view name) {
  std::string ascii, error;
  const bool converted = ToALabels(name, &ascii, &error);
  return Answer(converted, ascii, error);
}

std::string Printable(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%04X>", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out;
}

// The direct conversion decides `name` or leaves it alone; either way the
// tool's answer is the library's, to the byte of an error text.
void ExpectSameAsLibrary(std::u16string_view name, bool* decided = nullptr) {
  SCOPED_TRACE(Printable(name));
  const std::string library = ByLibrary(name);
  std::string direct = "unchanged";
  const bool took = DirectALabels(name, &direct);
  if (took) {
    EXPECT_EQ(library, direct);
  } else {
    EXPECT_EQ("unchanged", direct);
  }
  EXPECT_EQ(library, ByTool(name));
  if (decided) *decided = took;
}

// The direct results need no library: they hold on every platform.
TEST(IdnaDirectTest, NamesOfIdeographsAndAsciiBecomeTheirALabels) {
  const struct {
    std::u16string name;
    std::string ascii;
  } cases[] = {
      {u"中文.test", "xn--fiq228c.test"},
      {u"一.test", "xn--4gq.test"},
      {u"龥.test", "xn--bj7a.test"},
      {u"ABC中文.TEST", "xn--abc-x68do18h.test"},
      {u"a中b文-c.test", "xn--ab-c-0f5fz05j.test"},
      {u"中文0000003.测试", "xn--0000003-f43kr94o.xn--0zwm56d"},
      {u"123.中文", "123.xn--fiq228c"},
      // Repeats: the deltas after the first are small.
      {u"测试网站测试网站测试网站测试网站测试网站", "xn--0zwaaaa039rbabbb986jcaccc5632cdaddd"},
      // Left to the conversion library.
      {u"ÜBER.de", ""},
      {u"中文.test.", ""},
      {u"中文\u3002test", ""},
  };
  for (const auto& c : cases) {
    std::string ascii = "unchanged";
    const bool took = DirectALabels(c.name, &ascii);
    EXPECT_EQ(!c.ascii.empty(), took) << Printable(c.name);
    EXPECT_EQ(c.ascii.empty() ? "unchanged" : c.ascii, ascii) << Printable(c.name);
  }
}

// The comparisons with the library: it is present on every POSIX system the
// tool runs on, and on Windows 10 1903 and later.
class IdnaDirectLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Uts46Loads(SystemUts46Library(), &error)) {
#ifdef _WIN32
      GTEST_SKIP() << error;
#else
      FAIL() << error;
#endif
    }
  }
};

TEST_F(IdnaDirectLibraryTest, EdgeCasesGiveTheLibrarysAnswer) {
  const struct {
    std::u16string name;
    bool direct;
  } cases[] = {
      {u"一.test", true},        // the first ideograph of the range
      {u"龥.test", true},        // the last
      {u"\u4DFF.test", false},   // just below: Extension A
      {u"\u9FA6.test", false},   // just above
      {u"a中b文-c.test", true},  // ASCII and ideographs in one label
      {u"中-文.test", true},
      {u"ABC中文.TEST", true},  // upper case, in both kinds of label
      {u"Plain.Test", true},
      {u"123.中文", true},  // labels of digits alone
      {u"中文.123", true},
      {u"中文0000003.测试", true},
      {u"www.中文.münchen", false},  // one label for the library
      // Forms the library judges: an empty label, a trailing dot, hyphens.
      {u"", false},
      {u".", false},
      {u".中文", false},
      {u"中文..test", false},
      {u"中文.test.", false},
      {u"-中文.test", false},
      {u"中文-.test", false},
      {u"中文--x.test", false},
      {u"xn--fiq228c.test", false},
      {u"XN--fiq228c.中文", false},
      {u"xn--a.中文", false},
      // Characters outside the direct set.
      {u"中文\u3002test", false},  // ideographic full stop
      {u"中文\uFF0Etest", false},  // fullwidth full stop
      {u"ｅｘ中文.test", false},   // fullwidth letters
      {u"faß中文.test", false},
      {u"\U0001F600中文.test", false},  // emoji
      {u"\U00020000.test", false},      // Extension B
      {u"\uF900.test", false},          // compatibility ideograph
      {u"中文_x.test", false},
      {u"中 文.test", false},
      {std::u16string(u"中\xD800.test"), false},  // lone surrogate
  };
  for (const auto& c : cases) {
    bool decided = false;
    ExpectSameAsLibrary(c.name, &decided);
    EXPECT_EQ(c.direct, decided) << Printable(c.name);
  }
}

// Labels grown one unit at a time past the 63 bytes of an A-label, and
// names grown past 253 bytes: each length gives the library's answer, and
// the exact limits are reached on the way.
TEST_F(IdnaDirectLibraryTest, LengthLimitsGiveTheLibrarysAnswer) {
  const std::u16string fills[] = {u"中", u"中文", u"a一", u"9龥z", u"测试网站"};
  for (const std::u16string& fill : fills) {
    bool longest_kept = false;
    for (size_t units = 1; units <= 70; ++units) {
      std::u16string label;
      while (label.size() < units) label += fill[label.size() % fill.size()];
      const std::u16string name = label + u".test";
      bool decided = false;
      ExpectSameAsLibrary(name, &decided);
      std::string ascii;
      if (decided && DirectALabels(name, &ascii) && ascii.size() == 63 + 5) longest_kept = true;
    }
    EXPECT_TRUE(longest_kept) << Printable(fill);
  }
  const std::u16string a62(62, u'a');
  for (size_t tail = 40; tail <= 60; ++tail) {
    ExpectSameAsLibrary(u"中文." + a62 + u"." + a62 + u"." + a62 + u"." +
                        std::u16string(tail, u'b'));
  }
}

// Random names of the direct set, from a fixed seed: every one the direct
// conversion takes gives the library's A-labels.
TEST_F(IdnaDirectLibraryTest, RandomNamesGiveTheLibrarysALabels) {
  std::mt19937 random(20261221);
  auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const std::u16string ascii = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  int decided_count = 0;
  const int kNames = 4000;
  for (int i = 0; i < kNames; ++i) {
    std::u16string name;
    const uint32_t labels = 1 + below(4);
    for (uint32_t l = 0; l < labels; ++l) {
      if (l > 0) name += u'.';
      // Mostly short labels, some near and past the limit.
      const uint32_t units = below(10) == 0 ? 1 + below(64) : 1 + below(16);
      const uint32_t ideograph_share = below(5);  // 0 (ASCII alone) to 4 in 5
      for (uint32_t u = 0; u < units; ++u) {
        if (below(5) < ideograph_share) {
          const uint32_t span = kLastDirectIdeograph - kFirstDirectIdeograph + 1;
          name += static_cast<char16_t>(kFirstDirectIdeograph + below(span));
        } else {
          name += ascii[below(static_cast<uint32_t>(ascii.size()))];
        }
      }
    }
    bool decided = false;
    ExpectSameAsLibrary(name, &decided);
    if (decided) ++decided_count;
    if (HasFailure()) break;
  }
  // The run is worth something only if the direct conversion took most names.
  EXPECT_GT(decided_count, kNames / 2);
}

}  // namespace
}  // namespace base
