// 128-bit identifiers of profiles, macros and scripts.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornic::records {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Reads any of the standard text forms, hex digits of either case:
  //   32 hex digits                                  0123456789abcdef0123456789ABCDEF
  //   hyphenated 8-4-4-4-12 (36 characters)          01234567-89ab-cdef-0123-456789abcdef
  //   hyphenated in braces (38 characters)           {01234567-89ab-cdef-0123-456789abcdef}
  //   hyphenated behind "urn:uuid:" (45 characters, prefix in lower case)
  // The error describes the fault, e.g. "invalid length: expected 32, 36, 38 or 45
  // characters, found 7" or "invalid character: expected a hex digit, found `g` at 3"
  // (positions count bytes from 1).
  static Result<Uuid> parse(std::string_view text);

  // Lower-case hyphenated form, 36 characters.
  std::string to_string() const;
  void append_to(std::string& out) const;

  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

// Hash seeded at random once per process, so that ids chosen to collide cannot slow the
// maps down.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace vornic::records

template <>
struct std::hash<vornic::records::Uuid> {
  std::size_t operator()(const vornic::records::Uuid& id) const noexcept { return vornic::records::UuidHash{}(id); }
};
