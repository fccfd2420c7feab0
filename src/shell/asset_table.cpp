/*
 * Looks up assets by exact path and returns their bytes, unpacking Brotli entries on each request
 * without caching the result. A lookup finds the entry first, then either copies its bytes or runs
 * them through the decoder. The same empty result stands for an unknown path and for a corrupt
 * stream. Separately, version text is split into numbers and dotted identifiers, and one bad piece
 * rejects the whole text.
 */
#include <brotli/decode.h>

#include <charconv>

#include "shell/context.h"

namespace vornic::shell {

namespace {

// Brotli decoding through fixed 4 KiB windows of input and output, so a request never holds
// more than the result and two small buffers.
constexpr std::size_t kWindow = 4096;

std::optional<std::string> decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::uint8_t output[kWindow];
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  while (true) {
    if (available_in == 0) {
      // An empty stream also stops here. The result still says more input is needed, so the check
      // after the loop refuses the partial output.
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == stream.size()) break;  // truncated
      // A 5000-byte stream goes in as 4096 bytes, then 904. When all input is consumed but output
      // is still pending, n is 0 and the next call only drains the decoder.
      const std::size_t n = std::min(kWindow, stream.size() - offset);
      next_in = stream.data() + offset;
      available_in = n;
      offset += n;
    }
    std::size_t available_out = kWindow;
    std::uint8_t* next_out = output;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Only the filled part of the window is kept: with 96 bytes left free, 4000 are appended.
    out.append(reinterpret_cast<const char*>(output), kWindow - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream are as corrupt as a broken stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || offset != stream.size()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  // "0" passes, but "01" does not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit, so "1x" fails on the end check; a value beyond 64
  // bits fails on ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool identifiers_valid(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "rc..1", and also "rc.", where start equals the text's length and the last part is
    // empty.
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Linear scan in which the first match wins. The pointer refers into entries_, so it holds only
// while that container is unchanged.
const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& a : entries_)
    if (a.path == path) return &a;
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const Asset* a = find(path);
  if (a == nullptr) return std::nullopt;
  if (!a->brotli) return std::string(reinterpret_cast<const char*>(a->bytes.data()), a->bytes.size());
  return decode(a->bytes);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page) const {
  // Global hashes come first, then those of each entry for this page; duplicates are kept.
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  for (const auto& p : page_hashes_)
    if (p.page == page) out.insert(out.end(), p.sources.begin(), p.sources.end());
  return out;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut off before looking for a dash, because it may contain one: "1.2.3+a-b"
  // has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_valid(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_valid(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

}  // namespace vornic::shell
