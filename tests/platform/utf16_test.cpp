#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace vornic::platform {
namespace {

TEST(Utf16, ValidTextRoundTrips) {
  for (std::string s : {"", "abc", "Grüße", "日本", "\xF0\x9F\x98\x80 smile"}) {
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
  }
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00", 2));
}

TEST(Utf16, BrokenUnitsBecomeTheReplacementCharacter) {
  struct Case {
    std::u16string in;
    std::string want;
  };
  const Case cases[] = {
      {std::u16string(u"a\xD800", 2), "a\xEF\xBF\xBD"},
      {std::u16string(u"\xDC00z", 2), "\xEF\xBF\xBDz"},
      {std::u16string(u"\xD800\xD800\xDC00", 3), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.want);
}

TEST(Utf16, BrokenUtf8BecomesTheReplacementCharacter) {
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xC3"), u"\uFFFD");                      // cut short
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
}

}  // namespace
}  // namespace vornic::platform
