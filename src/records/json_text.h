// Pieces of the compact JSON text writers. Writing never fails: a text that is not valid
// UTF-8 (a device path from the platform, say) is written with U+FFFD in place of each bad
// sequence, so the output always parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vornic::records::json_text {

void append_string(std::string& out, std::string_view text);  // quoted, escaped
void append_optional_string(std::string& out, const std::optional<std::string>& text);  // or null
void append_uint(std::string& out, std::uint64_t value);
void append_int(std::string& out, std::int64_t value);
void append_bool(std::string& out, bool value);

// Appends `"key":` (keys are the records' own ASCII names, written as they are).
inline void append_key(std::string& out, std::string_view key) {
  out += '"';
  out.append(key);
  out += "\":";
}

// The text as a JSON string value, with the same replacement as append_string, so that a
// value form prints (nlohmann's dump throws on broken UTF-8) and agrees with the text form.
nlohmann::json string_value(const std::string& text);
nlohmann::json optional_string_value(const std::optional<std::string>& text);

}  // namespace vornic::records::json_text
