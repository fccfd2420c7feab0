/*
 * Checks the text forms of a UUID: which ones Uuid::parse takes, the exact error for those it
 * refuses, and the single form to_string gives back. Parsed values are also checked as bytes, for
 * order and equality, and as keys of a hash set. The errors here are the bare descriptions,
 * without the prefix that the record readers put before them.
 */
#include "records/uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vornic::records {
namespace {

constexpr const char* CANONICAL = "0123abcd-89ab-cdef-0123-456789abcdef";

// The length chooses the form: 32 for digits alone, 36 with hyphens, 38 with braces, 45 with the
// nine characters of `urn:uuid:`. Whatever the form and case, to_string gives lower case with
// hyphens.
TEST(Uuid, ReadsEveryTextFormInEitherCase) {
  const char* forms[] = {
      "0123abcd-89ab-cdef-0123-456789abcdef",
      "0123ABCD-89AB-CDEF-0123-456789ABCDEF",
      "0123aBcD89abCDEF0123456789abcdef",
      "{0123abcd-89ab-cdef-0123-456789ABCDEF}",
      "urn:uuid:0123abcd-89ab-cdef-0123-456789abcdef",
      "urn:uuid:0123ABCD-89AB-CDEF-0123-456789ABCDEF",
  };
  for (const char* text : forms) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id.ok()) << text << ": " << id.error();
    EXPECT_EQ(id->to_string(), CANONICAL) << text;
  }
}

// Bytes follow the order of the text, two digits each and hyphens skipped: digits 7 and 8, `cd`,
// make byte 3.
TEST(Uuid, BytesAndNil) {
  auto id = Uuid::parse(CANONICAL);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->bytes[0], 0x01);
  EXPECT_EQ(id->bytes[3], 0xcd);
  EXPECT_EQ(id->bytes[15], 0xef);
  EXPECT_FALSE(id->is_nil());
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
}

// The length is judged before the characters, and in bytes: 34 characters and a two-byte `é` make
// 36 and pass, while one stray byte makes 35. Positions count from 1 over the whole text with its
// prefix, so the fourth hyphen, at 24, is at 9 + 24 = 33 in the urn form.
TEST(Uuid, RejectsBadTextsWithADescription) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"default", "invalid length: expected 32, 36, 38 or 45 characters, found 7"},
      {"0123abcd-89ab-cdef-0123-456789abcde", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"0123abcg89abcdef0123456789abcdef", "invalid character: expected a hex digit, found `g` at 8"},
      {"0123abcd-89ab-cdef-0123-456789abcdeZ", "invalid character: expected a hex digit, found `Z` at 36"},
      {"0123abcd089ab-cdef-0123-456789abcdef", "invalid character: expected `-`, found `0` at 9"},
      {"0123abcd-89ab-cdef-0123-4567-9abcdef", "invalid character: expected a hex digit, found `-` at 29"},
      // 32 characters with hyphens are not the simple form.
      {"0123abcd-89ab-cdef-0123-456789ab", "invalid character: expected a hex digit, found `-` at 9"},
      {"(0123abcd-89ab-cdef-0123-456789abcdef}", "invalid character: expected `{`, found `(` at 1"},
      {"{0123abcd-89ab-cdef-0123-456789abcdef)", "invalid character: expected `}`, found `)` at 38"},
      {"URN:UUID:0123abcd-89ab-cdef-0123-456789abcdef",
       "invalid character: expected `u` of the prefix `urn:uuid:`, found `U` at 1"},
      {"urn:uuid:0123abcd-89ab-cdef-0123+456789abcdef", "invalid character: expected `-`, found `+` at 33"},
      // A multi-byte character is shown whole; a stray byte is escaped.
      {"0123abcd-89ab-cdef-0123-456789abcd\xC3\xA9", "invalid character: expected a hex digit, found `\xC3\xA9` at 35"},
      {"0123abcd-89ab-cdef-0123-456789abcd\xFF", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"0123abcd-89ab-cdef-0123-456789abc\xFF\xFF\xFF",
       "invalid character: expected a hex digit, found `\\x{ff}` at 34"},
  };
  for (const auto& c : cases) {
    auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id.ok()) << c.text;
    EXPECT_EQ(id.error(), c.error) << c.text;
  }
}

// Different spellings of one value must be equal and hash alike, or the set would hold three
// entries.
TEST(Uuid, OrderEqualityAndHashFollowTheValue) {
  auto a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  auto b = *Uuid::parse("{00000000-0000-0000-0000-000000000002}");
  auto a2 = *Uuid::parse("00000000000000000000000000000001");
  EXPECT_LT(a, b);
  EXPECT_EQ(a, a2);
  EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(a2));
  std::unordered_set<Uuid> set{a, b, a2};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace vornic::records
