#include "records/uuid.h"

#include <cstring>
#include <random>

#include <fmt/format.h>

#include "records/json_error.h"
#include "records/utf8.h"

namespace vornic::records {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at `at` for an error text: the whole UTF-8 character when there is one.
std::string character_at(std::string_view text, std::size_t at) {
  std::size_t n = utf8::sequence_length(text, at);
  if (n == 0) n = 1;
  std::string out;
  json_error::append_escaped(out, text.substr(at, n));
  return out;
}

std::string bad_character(std::string_view text, std::size_t at, std::string_view expected) {
  return fmt::format("invalid character: expected {}, found `{}` at {}", expected, character_at(text, at), at + 1);
}

// Reads 32 hex digits from `body`, with hyphens at the 8-4-4-4-12 places when `hyphenated`.
// `offset` is where `body` starts within `text`, for the error position.
Result<Uuid> parse_digits(std::string_view text, std::size_t offset, std::size_t length, bool hyphenated) {
  Uuid id;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = offset + i;
    const char c = text[at];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return err(bad_character(text, at, "`-`"));
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) return err(bad_character(text, at, "a hex digit"));
    if (digit % 2 == 0) {
      id.bytes[digit / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      id.bytes[digit / 2] |= static_cast<std::uint8_t>(v);
    }
    ++digit;
  }
  return id;
}

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, 0, 32, false);
    case 36: return parse_digits(text, 0, 36, true);
    case 38:
      if (text.front() != '{') return err(bad_character(text, 0, "`{`"));
      if (text.back() != '}') return err(bad_character(text, 37, "`}`"));
      return parse_digits(text, 1, 36, true);
    case 45: {
      constexpr std::string_view prefix = "urn:uuid:";
      for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i]) {
          return err(bad_character(text, i, fmt::format("`{}` of the prefix `urn:uuid:`", prefix[i])));
        }
      }
      return parse_digits(text, prefix.size(), 36, true);
    }
    default: return err(fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

void Uuid::append_to(std::string& out) const {
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0xF];
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

bool Uuid::is_nil() const {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, id.bytes.data(), 8);
  std::memcpy(&low, id.bytes.data() + 8, 8);
  const std::uint64_t seed = process_seed();
  return static_cast<std::size_t>(mix(high ^ seed) ^ mix(low + seed * 0x9e3779b97f4a7c15ULL));
}

}  // namespace vornic::records
