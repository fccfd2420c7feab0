#include "records/json_error.h"

#include <fmt/format.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "records/json_read.h"
#include "records/utf8.h"

namespace vornic::records::json_error {

namespace {

std::string floating(double value) {
  std::string text = fmt::format("{}", value);
  // Keep a written 1.0 recognisable as a floating-point number.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    const std::size_t n = utf8::sequence_length(text, i);
    if (n == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{{{:02x}}}", c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
}

std::string integer(long long value) { return fmt::format("integer `{}`", value); }
std::string integer(unsigned long long value) { return fmt::format("integer `{}`", value); }

std::string unexpected(const nlohmann::json& value) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_integer: return integer(static_cast<long long>(value.get<std::int64_t>()));
    case value_t::number_unsigned: return integer(static_cast<unsigned long long>(value.get<std::uint64_t>()));
    case value_t::number_float: return fmt::format("floating point `{}`", floating(value.get<double>()));
    case value_t::string: {
      std::string out = "string \"";
      append_escaped(out, value.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    case value_t::binary: return "byte array";
    case value_t::discarded: break;
  }
  return "discarded value";
}

// The same descriptions for the fast parser's values, which hold the same classes of number:
// signed and unsigned integers and floating point.
std::string unexpected(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: return "null";
    case element_type::BOOL: return bool(value) ? "boolean `true`" : "boolean `false`";
    case element_type::INT64: return integer(static_cast<long long>(int64_t(value)));
    case element_type::UINT64: return integer(static_cast<unsigned long long>(uint64_t(value)));
    case element_type::DOUBLE: return fmt::format("floating point `{}`", floating(double(value)));
    case element_type::STRING: {
      std::string out = "string \"";
      append_escaped(out, std::string_view(value));
      out += '"';
      return out;
    }
    case element_type::ARRAY: return "sequence";
    case element_type::OBJECT: return "map";
  }
  return "map";
}

std::string missing_field(std::string_view field) {
  std::string out = "missing field `";
  append_escaped(out, field);
  out += '`';
  return out;
}

std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected) {
  std::string out = "unknown variant `";
  append_escaped(out, got);
  out += "`, expected ";
  if (expected.size() == 0) {
    out += "no variants";
    return out;
  }
  if (expected.size() == 1) {
    fmt::format_to(std::back_inserter(out), "`{}`", *expected.begin());
    return out;
  }
  if (expected.size() == 2) {
    fmt::format_to(std::back_inserter(out), "`{}` or `{}`", *expected.begin(), *(expected.begin() + 1));
    return out;
  }
  out += "one of ";
  bool first = true;
  for (std::string_view name : expected) {
    if (!first) out += ", ";
    first = false;
    fmt::format_to(std::back_inserter(out), "`{}`", name);
  }
  return out;
}

std::string invalid_type(const nlohmann::json& got, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(got), expected);
}

std::string invalid_type(const simdjson::dom::element& got, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(got), expected);
}

std::string invalid_value(std::string_view what, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", what, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

std::string variant_with_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct variant {} with {} element{}", name, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

}  // namespace vornic::records::json_error
