#include "proxy/binding_syntax.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/system/ip_address.h"
#include "text/utf.h"

namespace proxy {

namespace {

TEST(ListedFieldsTest, TrimmedValuesOfHostNameBytesPass) {
  struct Case {
    const char* raw;
    const char* domain;
  } cases[] = {
      {"*.alpha.test", ".alpha.test"},
      {"  beta.test\t", "beta.test"},
      {"* .gamma.test", ".gamma.test"},  // the blank left by the '*' is an outer one
      {"***", ""},
      {"", ""},
      {"under_score-1.test", "under_score-1.test"},
      {"\xD6\xD0\xCE\xC4.test", "\xD6\xD0\xCE\xC4.test"},  // GBK bytes
  };
  for (const Case& c : cases) {
    // The marker shows that an accepted empty domain is really written: "***" must replace it with
    // "".
    std::string domain = "unchanged";
    EXPECT_TRUE(PrepareListedDomain(c.raw, &domain).ok()) << c.raw;
    EXPECT_EQ(c.domain, domain);
  }
}

// Blanks and tabs are trimmed only at the ends. An inner space is reported as a blank, but an
// inner tab counts as a control byte, and so does the line break in the text that also holds
// spaces, because control bytes are looked for before the other rules.
TEST(ListedFieldsTest, RefusedValuesSayWhy) {
  struct Case {
    const char* raw;
    const char* why;
  } cases[] = {
      {"own.example.com victim.example.org", "holds a blank"},
      {"a.test#x", "holds '#', which no host name holds"},
      {"a\"b.test", "holds '\"', which no host name holds"},
      {"a\tb.test", "holds a control byte"},
      {"a.test\r\ncache_peer 6.6.6.6", "holds a control byte"},
      {"a.test\\", "holds '\\', which no host name holds"},
  };
  for (const Case& c : cases) {
    std::string domain = "unchanged";
    FieldCheck check = PrepareListedDomain(c.raw, &domain);
    EXPECT_EQ(c.why, DescribeProblem(check)) << c.raw;
    // A refused text must not reach the output, not even the part before the offending byte.
    EXPECT_EQ("unchanged", domain);
  }
}

TEST(ListedFieldsTest, AddressesAreLiteralsOrHostNames) {
  const char* accepted[][2] = {
      {"10.0.0.5", "10.0.0.5"},
      {" 10.0.0.5 ", "10.0.0.5"},
      {"fd00::5", "fd00::5"},
      {"FD00:0::5", "FD00:0::5"},  // kept as written in this form
      {"backend-1.internal", "backend-1.internal"},
      {"", ""},
  };
  for (const auto& c : accepted) {
    std::string address;
    EXPECT_TRUE(PrepareListedAddress(c[0], &address).ok()) << c[0];
    EXPECT_EQ(c[1], address);
  }
  const char* refused[] = {"10.8.8.8 parent 443 0 no-query login=PASSTHRU", "10.0.0.5:80",
                           "10.0.0.5\n", "a;b"};
  for (const char* raw : refused) {
    std::string address = "unchanged";
    EXPECT_FALSE(PrepareListedAddress(raw, &address).ok()) << raw;
    EXPECT_EQ("unchanged", address);
  }
}

TEST(PeerAddressTest, LiteralsTakeOneCanonicalForm) {
  struct Case {
    const char* raw;
    const char* text;
    const char* id;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", "10_0_0_5"},
      {" 10.0.0.5\t", "10.0.0.5", "10_0_0_5"},
      {"FD00:0::5", "fd00::5", "67uaaaaaaaaaaaaaaaaaaaaaaau"},
      {"fd00::5", "fd00::5", "67uaaaaaaaaaaaaaaaaaaaaaaau"},
      {"::ffff:10.0.0.5", "::ffff:10.0.0.5", "6aaaaaaaaaaaaaaaa777quaaaau"},
      {"0.0.0.0", "0.0.0.0", "0_0_0_0"},
      {"255.255.255.255", "255.255.255.255", "255_255_255_255"},
      {"192.168.100.10", "192.168.100.10", "192_168_100_10"},
  };
  for (const Case& c : cases) {
    PeerAddress address;
    EXPECT_TRUE(ParsePeerAddress(c.raw, &address).ok()) << c.raw;
    EXPECT_EQ(c.text, address.text);
    EXPECT_EQ(c.id, address.id);
    EXPECT_LE(std::string("hcd_").size() + address.id.size(), 31u);
    // Made again from the canonical text, the id is the same, into room
    // that held a longer one.
    std::string id = "a longer id than any address has";
    CanonicalPeerId(address.text, &id);
    EXPECT_EQ(c.id, id) << c.raw;
  }
  for (const char* raw : {"", "backend.internal", "10.0.0.256", "010.0.0.5", "10.0.0.5 x", "10.0.0",
                          "10.0.0.5.6", "10..0.5", "10.0.0.5.", ".10.0.0.5", "1000.0.0.5",
                          "10.0.0.05", "10.0.0.+5", "0x0a.0.0.5"}) {
    PeerAddress address;
    EXPECT_FALSE(ParsePeerAddress(raw, &address).ok()) << raw;
  }
}

// An address in canonical form skips the system's parse; every text must
// still come out as that parse makes it: random addresses near the edges of
// the form (leading zeros, 255 and 256, four digits, dots at the ends, too
// few or too many numbers).
TEST(PeerAddressTest, CanonicalShortcutAgreesWithTheSystemsParse) {
  // The first ten entries are valid in canonical form and the other eight are not, so four valid
  // numbers in a row come up in about one draw of ten.
  const char* numbers[] = {"0",   "1",   "9",   "10", "99", "100", "199",  "249", "250",
                           "255", "256", "300", "01", "00", "007", "1000", "",    "x"};
  const size_t count = sizeof numbers / sizeof numbers[0];
  // A fixed seed repeats the same texts on every run, so a failure can be reproduced.
  uint32_t seed = 99;
  auto next = [&seed] {
    // The product wraps modulo 2^32, which is defined for unsigned values. The low bits of such a
    // generator repeat after a few steps, so they are shifted out before the small remainders
    // below are taken.
    seed = seed * 1103515245 + 12345;
    return seed >> 8;
  };
  int canonical = 0;
  for (int round = 0; round < 20000; ++round) {
    // Mostly four numbers, sometimes three or five, an extra dot or a blank.
    std::string raw;
    // Three rounds in four use four numbers; the others draw three, four or five.
    const uint32_t parts = next() % 4 == 0 ? 3 + next() % 3 : 4;
    for (uint32_t part = 0; part < parts; ++part) {
      if (part > 0) raw += next() % 16 == 0 ? ".." : ".";
      raw += numbers[next() % count];
    }
    if (next() % 16 == 0) raw = "." + raw;
    // A trailing dot must make the text fail, while a trailing blank is trimmed and must not.
    if (next() % 16 == 0) raw += next() % 2 ? "." : " ";
    PeerAddress address{"unchanged", "unchanged"};
    const bool ok = ParsePeerAddress(raw, &address).ok();
    base::IpAddress ip;
    const std::string trimmed(TrimBlanks(raw));
    const bool parsed = !trimmed.empty() && base::ParseIpAddress(trimmed, &ip);
    // ParsePeerAddress falls back to the system's parse whenever the shortcut declines, so a
    // mismatch here points to a text the shortcut accepts and the parse does not.
    ASSERT_EQ(parsed, ok) << raw;
    if (!ok) {
      EXPECT_EQ("unchanged", address.text) << raw;
      continue;
    }
    ASSERT_EQ(base::IpAddressText(ip), address.text) << raw;
    if (ip.family == base::IpAddress::Family::kV4) {
      std::string id = address.text;
      std::replace(id.begin(), id.end(), '.', '_');
      ASSERT_EQ(id, address.id) << raw;
      // Counts the addresses that were already written canonically, the ones the shortcut is meant
      // to take.
      canonical += address.text == trimmed ? 1 : 0;
    }
  }
  // Without this floor the test could pass on refused texts alone and never compare an accepted
  // one.
  EXPECT_GT(canonical, 1000);
}

// A name of `labels` labels of 63 bytes and a last one of `last` bytes.
std::string NameOf(int labels, size_t last) {
  std::string name;
  for (int i = 0; i < labels; ++i) name += std::string(63, 'a') + ".";
  return name + std::string(last, 'b');
}

// Widens byte by byte, which is right for ASCII only: where char is signed, a byte of 0x80 would
// become 0xFF80.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(DomainValueTest, NamesAreNormalised) {
  // The longest label and the longest name there may be.
  const std::string label_63 = NameOf(1, 4), name_253 = NameOf(3, 61);
  ASSERT_EQ(253u, name_253.size());
  struct Case {
    std::u16string raw;
    std::string name;
    bool wildcard;
  } cases[] = {
      {Wide(label_63), label_63, false},
      {Wide("*." + name_253), name_253, true},
      {u"*.alpha.test", "alpha.test", true},
      {u"**.alpha.test", "alpha.test", true},
      {u"*alpha.test", "alpha.test", true},
      {u".alpha.test", "alpha.test", true},
      {u" Beta.TEST. ", "beta.test", false},
#ifndef _WIN32  // the Windows build refuses sharp s (names/idna_windows.cc)
      {u"faß.de", "xn--fa-hia.de", false},
#endif
      {u"*.中文.test", "xn--fiq228c.test", true},
      {u"a_b.test", "a_b.test", false},
      {u"*.A-1.Test.", "a-1.test", true},
      {u"x-.y", "x-.y", false},
      // A valid A-label is kept, lower-cased.
      {u"*.XN--FIQ228C.example", "xn--fiq228c.example", true},
#ifndef _WIN32  // the system's older IDNA may map it otherwise
      // A fullwidth hyphen inside a label that becomes an A-label is no
      // leading '-' of the name as written.
      {u"\uFF0D\u4E2D.test", "xn----lq6a.test", false},
#endif
  };
  for (const Case& c : cases) {
    DomainValue value;
    FieldCheck check = ParseDomainValue(c.raw, &value);
    EXPECT_TRUE(check.ok()) << c.name << ": " << DescribeProblem(check);
    EXPECT_EQ(c.name, value.name);
    EXPECT_EQ(c.wildcard, value.wildcard) << c.name;
  }
}

TEST(DomainValueTest, ValuesThatChangeWhatTheProxyReadsAreRefused) {
  const std::string long_label(64, 'a');
  std::string long_name;
  for (int i = 0; i < 4; ++i) long_name += std::string(63, 'a') + ".";
  long_name += "test";
  struct Case {
    std::u16string raw;
    FieldProblem problem;
  } cases[] = {
      {u"", FieldProblem::kEmpty},
      {u"  ", FieldProblem::kEmpty},
      {u"*", FieldProblem::kNoName},
      {u"*.", FieldProblem::kNoName},
      {u"a.*.test", FieldProblem::kInnerAsterisk},
      {u"a*", FieldProblem::kInnerAsterisk},
      {u"own.test victim.test", FieldProblem::kBlank},
      {u"a\u3000b.test", FieldProblem::kBlank},
      {u"a\tb.test", FieldProblem::kControlByte},
      {u"a.test#", FieldProblem::kForbiddenByte},
      {u"\"a.test\"", FieldProblem::kForbiddenByte},
      {u"a.test\\", FieldProblem::kForbiddenByte},
      {u"-i", FieldProblem::kLeadingHyphen},
      {u"*.-i.test", FieldProblem::kLeadingHyphen},
      // The name as written is what the proxy reads: a hyphen that only the
      // mapping makes (fullwidth, small, or behind a soft hyphen that the
      // mapping drops) leads it all the same.
      {u"\uFF0Dn.test", FieldProblem::kLeadingHyphen},
      {u"\uFE63n.test", FieldProblem::kLeadingHyphen},
      {u"*.\uFF0Dn.test", FieldProblem::kLeadingHyphen},
      {u"\u00AD-n.test", FieldProblem::kLeadingHyphen},
      {u"..", FieldProblem::kNoName},
      {u"*..a.test", FieldProblem::kEmptyLabel},
      {u"a..test", FieldProblem::kEmptyLabel},
      {u"a.test..", FieldProblem::kEmptyLabel},
      {std::u16string(long_label.begin(), long_label.end()) + u".test", FieldProblem::kLongLabel},
      {Wide(NameOf(0, 64)), FieldProblem::kLongLabel},
      {std::u16string(long_name.begin(), long_name.end()), FieldProblem::kLongName},
      {Wide(NameOf(3, 62)), FieldProblem::kLongName},
      {u"a\xD800.test", FieldProblem::kNotConvertible},
      // An xn-- label is checked even in an all-ASCII name.
      {u"xn--a.test", FieldProblem::kNotConvertible},
      {u"*.Xn--.test", FieldProblem::kNotConvertible},
      {u"a.xn--55qx5d-.test", FieldProblem::kNotConvertible},
      // ... after the label rules, whose reasons stay the same.
      {u"xn--fiq228c." + Wide(std::string(64, 'a')), FieldProblem::kLongLabel},
  };
  for (const Case& c : cases) {
    DomainValue value;
    value.name = "unchanged";
    FieldCheck check = ParseDomainValue(c.raw, &value);
    EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(check.problem))
        << DescribeProblem(check);
    EXPECT_EQ("unchanged", value.name);
  }
}

// The one-pass shortcut for plain names must give what the full rules give,
// value and reason alike, on any text: random texts built from the pieces
// where the two could part (case, dots at either end, stars, xn-- labels,
// label and name lengths, blanks, control bytes, characters beyond ASCII).
TEST(DomainValueTest, PlainNameShortcutAgreesWithTheRules) {
  const std::u16string pieces[] = {u"a",
                                   u"Z",
                                   u"0",
                                   u"-",
                                   u".",
                                   u"_",
                                   u"*",
                                   u"xn--",
                                   u"XN--",
                                   u"xn-",
                                   u" ",
                                   u"\t",
                                   std::u16string(1, u'\0'),
                                   u"#",
                                   u"\u4E2D",
                                   u"\u3000",
                                   u"\u00DF",
                                   u"site.example",
                                   std::u16string(63, u'b'),
                                   std::u16string(64, u'c'),
                                   std::u16string(120, u'd')};
  const size_t count = sizeof pieces / sizeof pieces[0];
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return seed >> 8;
  };
  int accepted = 0, plain = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u16string raw;
    for (uint32_t n = next() % 7; n > 0; --n) raw += pieces[next() % count];
    DomainValue fast{"unchanged", false}, full{"unchanged", false};
    const FieldCheck a = ParseDomainValue(raw, &fast);
    const FieldCheck b = ParseDomainValueByRules(raw, &full);
    const std::string where(raw.begin(), raw.end());
    ASSERT_EQ(static_cast<int>(b.problem), static_cast<int>(a.problem)) << where;
    ASSERT_EQ(b.byte, a.byte) << where;
    ASSERT_EQ(b.detail, a.detail) << where;
    ASSERT_EQ(full.name, fast.name) << where;
    ASSERT_EQ(full.wildcard, fast.wildcard) << where;
    accepted += a.ok() ? 1 : 0;
    // The shortcut on the same text as UTF-8, as the database hands it
    // over: it takes a text only as the rules take it, and leaves the rest
    // to them untouched.
    DomainValue bytes{"unchanged", false};
    if (ParsePlainDomainValue(base::Utf16ToUtf8(raw), &bytes)) {
      ASSERT_TRUE(b.ok()) << where;
      ASSERT_EQ(full.name, bytes.name) << where;
      ASSERT_EQ(full.wildcard, bytes.wildcard) << where;
      ++plain;
    } else {
      ASSERT_EQ("unchanged", bytes.name) << where;
    }
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(plain, 500);
}

// A NUL must not end a value early (the part before it would pass), and a
// control byte is the reason given wherever it stands and whatever else the
// value holds.
TEST(NameSpellsAddressTest, EveryNameTheNumericParserMayTakeCounts) {
  const struct {
    const char* name;
    bool address;
  } cases[] = {
      {"10.0.0.8", true},    {"2142068483", true}, {"127.1", true},        {"0x7f.1", true},
      {"127.0x1", true},     {"0x", true},         {"0177.0.0.1", true},   {"alpha.test", false},
      {"1.2.3.test", false}, {"test.0xg", false},  {"www.example", false}, {"x1.example1", false},
      {"a.b0x1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.address, NameSpellsAddress(c.name)) << c.name;
}

// A NUL must not end a value early (the part before it would pass), and a
// control byte is the reason given wherever it stands and whatever else the
// value holds.
TEST(ControlBytesTest, AnywhereInAnyFieldTheyAreTheReason) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL, which a plain C string would lose. Several texts
  // also break another rule first, such as the blank in "a b\x01", yet the control byte must be
  // the reason. In "\t\0\t" the outer tabs are trimmed and the NUL remains.
  const std::string cases[] = {
      "b.test\0 evil"s, "10.0.0.5\0junk"s, "\0"s,        "  \0  "s,  "fd00::5\0"s,    "a b\x01"s,
      "*\x7F.test"s,    "\t\0\t"s,         "a.test#\0"s, "\0.test"s, "a.*.test\x1F"s,
  };
  for (const std::string& raw : cases) {
    const std::u16string wide(raw.begin(), raw.end());
    std::string listed = "unchanged";
    PeerAddress address;
    DomainValue value;
    EXPECT_EQ(FieldProblem::kControlByte, PrepareListedDomain(raw, &listed).problem) << raw;
    EXPECT_EQ(FieldProblem::kControlByte, PrepareListedAddress(raw, &listed).problem) << raw;
    EXPECT_EQ(FieldProblem::kControlByte, ParsePeerAddress(raw, &address).problem) << raw;
    EXPECT_EQ(FieldProblem::kControlByte, ParseDomainValue(wide, &value).problem) << raw;
    // Both Listed checks were given this string, so neither may have written to it.
    EXPECT_EQ("unchanged", listed);
  }
}

}  // namespace

}  // namespace proxy
