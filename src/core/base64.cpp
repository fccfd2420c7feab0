#include "core/base64.h"

#include <array>

#include <fmt/format.h>

namespace vornic::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

Err<std::string> invalid_symbol(std::size_t offset, unsigned char byte) {
  return err(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A stray byte after whole quads (a trailing line break, say) is named before anything
  // earlier: it is the likelier mistake.
  if (rem == 1 && in[n - 1] != kPad && kDecode[in[n - 1]] == kInvalid) return invalid_symbol(n - 1, in[n - 1]);

  // Every quad but the last holds four symbols and no padding; the last (whole or not) may
  // end in padding and is checked on its own.
  std::size_t body = n - rem;
  if (rem == 0 && body >= 4) body -= 4;
  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t s = kDecode[in[i + k]];
      if (s == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | s;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last = 0;
  std::uint32_t bits = 0;  // the symbols packed from the top
  for (std::size_t i = body; i < n; ++i) {
    const unsigned char b = in[i];
    if (b == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (i - body < 2) return invalid_symbol(i, b);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, kPad);  // data after padding
    const std::uint8_t s = kDecode[b];
    if (s == kInvalid) return invalid_symbol(i, b);
    bits |= std::uint32_t(s) << (26 - 6 * symbols);
    last = b;
    ++symbols;
  }
  if (n > 0 && symbols < 2) return err(fmt::format("Invalid input length: {}", body + symbols));
  if ((symbols + pads) % 4 != 0) return err("Invalid padding");
  const std::size_t tail_bytes = symbols * 6 / 8;
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((bits & unused) != 0) return err(fmt::format("Invalid last symbol {}, offset {}.", last, body + symbols - 1));
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
  return out;
}

}  // namespace vornic::core
