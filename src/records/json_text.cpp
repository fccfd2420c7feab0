#include "records/json_text.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "records/utf8.h"

namespace vornic::records::json_text {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

std::string replace_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8::sequence_length(text, i);
    if (n == 0) {
      out.append(REPLACEMENT);
      i += utf8::invalid_run_length(text, i);
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes written as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t skip = 1;
    if (c >= 0x80) {
      const std::size_t n = utf8::sequence_length(text, i);
      if (n != 0) {
        i += n;
        continue;
      }
      skip = utf8::invalid_run_length(text, i);
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out.append(REPLACEMENT);  // bytes that are no well-formed UTF-8
        }
    }
    i += skip;
    run = i;
  }
  out.append(text.substr(run));
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_uint(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

std::string& ObjectWriter::member(std::string_view key) {
  assert(!closed_);
  if (!first_) out_ += ',';
  first_ = false;
  append_key(out_, key);
  return out_;
}

nlohmann::json string_value(const std::string& text) {
  if (utf8::valid(text)) return nlohmann::json(text);
  return nlohmann::json(replace_invalid(text));
}

nlohmann::json optional_string_value(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json(nullptr);
  return string_value(*text);
}

}  // namespace vornic::records::json_text
