/*
 * Checks the base64 decoder and encoder through three tests. One table pairs accepted text with
 * its bytes, a second pairs refused text with the exact error message, and a last test encodes
 * random bytes and decodes them back. The decoder returns a result that must be checked with ok()
 * before its bytes are read.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace vornic::core {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64Test, DecodesCanonicalText) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},        {"aGVsbG8=", "hello"}, {"aGVsbA==", "hell"},
      {"aGVs", "hel"}, {"/w==", "\xFF"},      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.in);
    ASSERT_TRUE(decoded.ok()) << c.in << ": " << decoded.error();
    EXPECT_EQ(text(*decoded), c.out) << c.in;
  }
}

// Each refusal names the first fault the way a reader of the text finds it.
TEST(Base64Test, RefusesNonCanonicalTextWithTheDecodersMessage) {
  // Symbols are reported by decimal byte value and offsets count from zero. In "aGVsbB==" the B
  // stands for 1, binary 000001; one output byte needs only its top two bits, so the leftover 0001
  // is refused as symbol 66 at offset 5.
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"aGVsbG8", "Invalid padding"},
      {"aGVsbA=", "Invalid padding"},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"data:image/png;base64,iVBORw0KGgo=", "Invalid symbol 58, offset 4."},
      {"aGVsbG8=\n", "Invalid symbol 10, offset 8."},
      {"a\nVsbG8=a", "Invalid symbol 10, offset 1."},
      {"aGVsbG8=aGVs", "Invalid symbol 61, offset 7."},  // padding inside the text
      {"aGVsbG8==", "Invalid symbol 61, offset 7."},
      {"aGVsb===", "Invalid symbol 61, offset 5."},  // padding after one symbol of a quad
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      {"aGV=bG8=", "Invalid symbol 61, offset 3."},
      {"aG=s", "Invalid symbol 61, offset 2."},  // data after padding
      {"a", "Invalid input length: 1"},
      {"aGVsb", "Invalid input length: 5"},
      {"aGVsbB==", "Invalid last symbol 66, offset 5."},  // bits past the one byte
      {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
      {"\xC3\xA9QQ=", "Invalid symbol 195, offset 0."},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.in);
    ASSERT_FALSE(decoded.ok()) << c.in;
    EXPECT_EQ(decoded.error(), c.error) << c.in;
  }
}

TEST(Base64Test, RoundTripsEveryTailLength) {
  std::mt19937 rng(3);
  // Lengths 0 to 69 cover the empty input and each remainder modulo 3, so zero, one and two
  // padding characters all occur.
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok()) << n;
    EXPECT_EQ(*decoded, bytes) << n;
  }
}

}  // namespace
}  // namespace vornic::core
