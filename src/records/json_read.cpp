#include "records/json_read.h"

namespace vornic::records::json_read {

namespace {

// An integer that fits [min, max]; `expected` names the field's type.
template <class T>
ReadStatus read_integer(const json& value, T& out, std::string_view expected) {
  constexpr auto min = static_cast<long long>(std::numeric_limits<T>::min());
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  // Unsigned first: a signed pointer is also handed out for unsigned values.
  if (const auto* u = value.get_ptr<const json::number_unsigned_t*>()) {
    const auto v = static_cast<unsigned long long>(*u);
    if (v > max) return err(json_error::invalid_value(json_error::integer(v), expected));
    out = static_cast<T>(v);
    return {};
  }
  if (const auto* i = value.get_ptr<const json::number_integer_t*>()) {
    const auto v = static_cast<long long>(*i);
    if (v < min || (v > 0 && static_cast<unsigned long long>(v) > max)) {
      return err(json_error::invalid_value(json_error::integer(v), expected));
    }
    out = static_cast<T>(v);
    return {};
  }
  return err(json_error::invalid_type(value, expected));
}

template <class T>
ReadStatus read_integer(element value, T& out, std::string_view expected) {
  constexpr auto min = static_cast<long long>(std::numeric_limits<T>::min());
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  using simdjson::dom::element_type;
  if (value.type() == element_type::UINT64) {
    const auto v = static_cast<unsigned long long>(uint64_t(value));
    if (v > max) return err(json_error::invalid_value(json_error::integer(v), expected));
    out = static_cast<T>(v);
    return {};
  }
  if (value.type() == element_type::INT64) {
    const auto v = static_cast<long long>(int64_t(value));
    if (v < min || (v > 0 && static_cast<unsigned long long>(v) > max)) {
      // A value the plain parser holds as unsigned is described the same way.
      return err(json_error::invalid_value(json_error::integer(v), expected));
    }
    out = static_cast<T>(v);
    return {};
  }
  return err(json_error::invalid_type(value, expected));
}

}  // namespace

ReadStatus read_value(element value, std::uint8_t& out) { return read_integer(value, out, "u8"); }
ReadStatus read_value(element value, std::uint16_t& out) { return read_integer(value, out, "u16"); }
ReadStatus read_value(element value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
ReadStatus read_value(element value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
ReadStatus read_value(element value, std::int32_t& out) { return read_integer(value, out, "i32"); }

ReadStatus read_value(element value, bool& out) {
  if (!value.is_bool()) return err(json_error::invalid_type(value, "a boolean"));
  out = bool(value);
  return {};
}

ReadStatus read_value(element value, std::string& out) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "a string"));
  out = std::string_view(value);
  return {};
}

ReadStatus read_value(element value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return err(json_error::invalid_type(value, "a string"));
  out = std::string_view(value);
  return {};
}

ReadStatus read_value(element value, Uuid& out) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "a formatted UUID string"));
  auto id = Uuid::parse(std::string_view(value));
  if (!id) return err("UUID parsing failed: " + id.error());
  out = *id;
  return {};
}

Result<std::string_view> read_tag(element value) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "variant identifier"));
  return std::string_view(value);
}

std::optional<element> last_member(simdjson::dom::object members, std::string_view key) {
  std::optional<element> found;
  for (simdjson::dom::key_value_pair member : members)
    if (same_key(key, member.key)) found = member.value;
  return found;
}

ReadStatus read_value(const json& value, std::uint8_t& out) { return read_integer(value, out, "u8"); }
ReadStatus read_value(const json& value, std::uint16_t& out) { return read_integer(value, out, "u16"); }
ReadStatus read_value(const json& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
ReadStatus read_value(const json& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
ReadStatus read_value(const json& value, std::int32_t& out) { return read_integer(value, out, "i32"); }

ReadStatus read_value(const json& value, bool& out) {
  if (!value.is_boolean()) return err(json_error::invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

ReadStatus read_value(const json& value, std::string& out) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

ReadStatus read_value(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return err(json_error::invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

ReadStatus read_value(const json& value, Uuid& out) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "a formatted UUID string"));
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return err("UUID parsing failed: " + id.error());
  out = *id;
  return {};
}

Result<std::string_view> read_tag(const json& value) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "variant identifier"));
  return std::string_view(value.get_ref<const std::string&>());
}

}  // namespace vornic::records::json_read
