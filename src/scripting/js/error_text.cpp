/*
 * Builds a one-line description of a thrown value in stages: its display text, then the line and
 * column, then a short call chain. Each stage needs the one before it, and the first piece that is
 * missing or of the wrong type ends the work with the text built so far. The properties are read
 * from an object that script code can shape, so each is checked for type before use, and numbers
 * for range too.
 */
#include "scripting/js/error_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "scripting/js/string.h"

namespace vornic::scripting::js {

namespace {

constexpr std::size_t kFramesShown = 3;

// A property of the error; what reading it throws counts as none.
JSValueRef own_value(JSContextRef ctx, JSObjectRef object, const char* name) {
  String key(name);
  // This looks along the prototype chain as well, so an inherited property counts.
  if (!JSObjectHasProperty(ctx, object, key.get())) return nullptr;
  JSValueRef failed = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &failed);
  return failed == nullptr ? value : nullptr;
}

std::optional<long> positive(JSContextRef ctx, JSValueRef value) {
  if (value == nullptr || !JSValueIsNumber(ctx, value)) return std::nullopt;
  const double d = JSValueToNumber(ctx, value, nullptr);
  // Checked before the cast, since converting NaN or an out-of-range double to long is undefined.
  // A fraction is cut off: 2.7 gives 2.
  if (!std::isfinite(d) || d < 1 || d > 1e9) return std::nullopt;
  return static_cast<long>(d);
}

// The text of line `line` (from 1) of `source`.
std::string_view line_of(std::string_view source, long line) {
  for (long at = 1; at < line; ++at) {
    const auto end = source.find('\n');
    if (end == std::string_view::npos) return {};
    source.remove_prefix(end + 1);
  }
  return source.substr(0, source.find('\n'));
}

// "Unexpected token '=='": the column of that token on the line, counted in characters.
std::optional<long> column_of_token(std::string_view message, std::string_view line) {
  const auto open = message.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = message.find('\'', open + 1);
  // An empty token is refused because searching for it would match at once and give column 1.
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  const auto at = line.find(message.substr(open + 1, close - open - 1));
  if (at == std::string_view::npos) return std::nullopt;
  // For the token '==' on the line "é == 1" the match is at byte 3, but é takes two bytes, so the
  // column is 3.
  long column = 1;
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;  // UTF-8 lead bytes
  return column;
}

struct Frame {
  std::string name;
  long line = 0;
  long column = 0;
};

// "f@script:2:18" lines; frames of other sources ("forEach@[native code]") are left out.
std::vector<Frame> frames_of(std::string_view stack) {
  std::vector<Frame> out;
  while (!stack.empty()) {
    const auto end = stack.find('\n');
    std::string_view entry = stack.substr(0, end);
    stack.remove_prefix(end == std::string_view::npos ? stack.size() : end + 1);
    // Split from the right, so a name that itself holds '@' stays whole. In "f@script:2:18" the
    // last two colons then cut out "2" and "18", and what stands before them must equal the
    // script's source name.
    const auto at = entry.rfind('@');
    if (at == std::string_view::npos) continue;
    std::string_view where = entry.substr(at + 1);
    const auto last = where.rfind(':');
    if (last == std::string_view::npos) continue;
    const auto before = where.rfind(':', last - 1);
    if (before == std::string_view::npos || where.substr(0, before) != kScriptSourceName) continue;
    Frame f;
    f.name = std::string(entry.substr(0, at));
    const std::string_view l = where.substr(before + 1, last - before - 1), c = where.substr(last + 1);
    if (std::from_chars(l.data(), l.data() + l.size(), f.line).ec != std::errc() ||
        std::from_chars(c.data(), c.data() + c.size(), f.column).ec != std::errc())
      continue;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::string error_text(JSContextRef ctx, JSValueRef thrown, std::string_view source) {
  std::string text = display_text(ctx, thrown);
  if (thrown == nullptr || !JSValueIsObject(ctx, thrown)) return text;
  JSObjectRef error = JSValueToObject(ctx, thrown, nullptr);
  if (error == nullptr) return text;
  const std::optional<long> line = positive(ctx, own_value(ctx, error, "line"));
  if (!line) return text;
  std::optional<long> column = positive(ctx, own_value(ctx, error, "column"));
  // An error with a line but no column gets one from the token quoted in its message, if the
  // source was given; otherwise only the line is shown.
  if (!column && !source.empty()) column = column_of_token(text, line_of(source, *line));
  text += column ? fmt::format(" (line {}, column {})", *line, *column) : fmt::format(" (line {})", *line);
  JSValueRef stack = own_value(ctx, error, "stack");
  if (stack == nullptr || !JSValueIsString(ctx, stack)) return text;
  const std::vector<Frame> frames = frames_of(display_text(ctx, stack));
  if (frames.size() < 2) return text;  // the place says it all
  text += " [";
  // Frames keep the order of the stack string. Four of them, a to d, give " [a at 1:2 < b at 3:4 <
  // c at 5:6 < ...]".
  for (std::size_t i = 0; i < frames.size() && i < kFramesShown; ++i) {
    if (i > 0) text += " < ";
    text += fmt::format("{} at {}:{}", frames[i].name.empty() ? "(anonymous)" : frames[i].name, frames[i].line,
                        frames[i].column);
  }
  if (frames.size() > kFramesShown) text += " < ...";
  text += "]";
  return text;
}

}  // namespace vornic::scripting::js
