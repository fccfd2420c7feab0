/*
 * Turns the members of a command's payload into typed values, or into a finished error text that
 * names the key and the command. Plain values pass through a lookup, which settles the missing-key
 * and bytes-payload errors, then a strict type check whose reason is wrapped with the key. Record
 * sets have three possible sources, tried in turn: a reader fed while the message streamed in, the
 * fast parser's document, and the ordinary JSON value. The object reader moves its member out of
 * the payload, so a key read that way should be read once.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <limits>

#include "commands/push_readers.h"
#include "records/fast_read.h"
#include "records/json_error.h"
#include "shell/outside_json.h"
#include "shell/parsed_args.h"
#include "shell/streamed_push.h"

namespace vornic::commands {

namespace json_error = records::json_error;
using nlohmann::json;

namespace {

// An integer of [0, max]; `expected` names the type ("u16", "u32").
template <class T>
Result<T, std::string> read_unsigned(const json& value, std::string_view expected) {
  constexpr auto max = std::numeric_limits<T>::max();
  // Tested first because the library's is_number_integer is also true for unsigned values. Parsed
  // non-negative integers are stored as unsigned and end here: for u16, 65535 passes and 65536 is
  // refused as an invalid value.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > max)
      return err(json_error::invalid_value(json_error::integer(static_cast<unsigned long long>(v)), expected));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to 64 bits becomes 18446744073709551615, which
    // equals the u64 maximum and would pass the range test alone.
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return err(json_error::invalid_value(json_error::integer(static_cast<long long>(v)), expected));
    return static_cast<T>(v);
  }
  // Floating-point numbers end here too, so 3.0 is a type mismatch and is not rounded to 3.
  return err(json_error::invalid_type(value, expected));
}

Result<records::Uuid> read_uuid(const json& value) {
  if (!value.is_string()) return err(json_error::invalid_type(value, "a formatted UUID string"));
  auto id = records::Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return err("UUID parsing failed: " + id.error());
  return *id;
}

}  // namespace

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The pointer leads into the payload's own JSON and is good only while that value stays in place.
// A member holding JSON null is still found; nullptr means there is no such member.
const json* Args::find(std::string_view key) const {
  const json& body = payload_.json();
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// A JSON null counts as present here, so it fails later as a type mismatch and not as a missing
// key.
Result<const json*> Args::required(std::string_view key) const {
  if (payload_.is_bytes())
    return err(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key)));
  const json* value = find(key);
  if (value == nullptr) return err(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return value;
}

// Success has two forms, a null pointer for no value and a pointer to the value, so callers test
// the Result first and the pointer second.
Result<const json*> Args::optional(std::string_view key) const {
  if (payload_.is_bytes())
    return err(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key)));
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return static_cast<const json*>(nullptr);
  return value;
}

// Declares `var` as a reference into the payload, or returns the lookup error from the enclosing
// function. It expands to several statements, so it needs a scope of its own and cannot be the
// unbraced body of an if.
#define QV_REQUIRED(var, key)                                   \
  auto var##_found = required(key);                             \
  if (!var##_found) return err(std::move(var##_found).error()); \
  const json& var = **var##_found

Result<std::uint16_t> Args::u16(std::string_view key) const {
  QV_REQUIRED(value, key);
  auto v = read_unsigned<std::uint16_t>(value, "u16");
  if (!v) return err(invalid(key, v.error()));
  return *v;
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  QV_REQUIRED(value, key);
  auto v = read_unsigned<std::uint32_t>(value, "u32");
  if (!v) return err(invalid(key, v.error()));
  return *v;
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  QV_REQUIRED(value, key);
  auto v = read_unsigned<std::uint64_t>(value, "u64");
  if (!v) return err(invalid(key, v.error()));
  return *v;
}

// Nothing is coerced: 0, 1 and "true" are type mismatches.
Result<bool> Args::boolean(std::string_view key) const {
  QV_REQUIRED(value, key);
  if (!value.is_boolean()) return err(invalid(key, json_error::invalid_type(value, "a boolean")));
  return value.get<bool>();
}

Result<std::string> Args::text(std::string_view key) const {
  QV_REQUIRED(value, key);
  if (!value.is_string()) return err(invalid(key, json_error::invalid_type(value, "a string")));
  return value.get<std::string>();
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  QV_REQUIRED(value, key);
  if (!value.is_array()) return err(invalid(key, json_error::invalid_type(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& element : value) {
    // One element of another type fails the whole list; the error names the list's key, not the
    // element's position. An empty array gives an empty list.
    if (!element.is_string()) return err(invalid(key, json_error::invalid_type(element, "a string")));
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<std::optional<records::Uuid>> Args::optional_uuid(std::string_view key) const {
  auto found = optional(key);
  if (!found) return err(std::move(found).error());
  if (*found == nullptr) return std::optional<records::Uuid>{};
  auto id = read_uuid(**found);
  // A value that is present but is no valid UUID is an error; it is not treated as none.
  if (!id) return err(invalid(key, id.error()));
  return std::optional<records::Uuid>(*id);
}

Result<std::optional<json>> Args::optional_object(std::string_view key) {
  auto found = optional(key);
  if (!found) return err(std::move(found).error());
  if (*found == nullptr) return std::optional<json>{};
  if (!(*found)->is_object()) return err(invalid(key, json_error::invalid_type(**found, "a map")));
  // Checked before the move below, so a refused object is left whole in the payload.
  if (!shell::json_depth_within(**found)) return err(invalid(key, shell::too_deep_text()));
  // Taken from the payload rather than copied (found above, so the payload is an object).
  return std::optional<json>(std::move(*payload_.mutable_json()->find(key)));
}

// A record set: from the fast parser's document when the bridge left the message to it,
// else from the JSON value; the same outcome and texts either way.
template <class Read, class ReadFast>
auto Args::record_set(std::string_view key, Read read, ReadFast read_fast) const
    -> decltype(read(std::declval<const json&>())) {
  using Map = std::decay_t<decltype(read(std::declval<const json&>()).value())>;
  if (shell::StreamedPush* push = payload_.streamed()) {
    // The streamed reader was set up before this call, so both its record type and its key must
    // match. A reader built for another map type makes the cast give null, which is reported as a
    // missing key.
    auto* runs = dynamic_cast<RecordRuns<Map>*>(&push->reader());
    if (runs == nullptr || runs->key() != key)
      return err(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    auto map = runs->finish();
    if (!map) return err(invalid(key, map.error()));
    return map;
  }
  if (const shell::ParsedArgs* parsed = payload_.parsed()) {
    simdjson::dom::element args, value;
    simdjson::dom::object members;
    // The order matters: each step fills the variable the next one reads, and the first failure
    // skips the rest.
    if (!parsed->find("args", args) || args.get_object().get(members) != simdjson::SUCCESS ||
        !shell::ParsedArgs::find(members, key, value))
      return err(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    auto pieces = parsed->pieces("args", key);
    // With no recorded pieces, the value itself is passed as a span of one element. That span
    // points at a local, so it must not outlive this call.
    auto map = read_fast(pieces.empty() ? std::span<const simdjson::dom::element>(&value, 1) : pieces);
    if (!map) return err(invalid(key, map.error()));
    return map;
  }
  // Bytes payloads come this far as well and get their error from the lookup.
  QV_REQUIRED(value, key);
  auto map = read(value);
  if (!map) return err(invalid(key, map.error()));
  return map;
}

// The first reader fixes the return type, and with it the map type a streamed reader has to match.
Result<records::ProfileMap> Args::profiles(std::string_view key) const {
  return record_set(
      key, [](const json& value) { return records::read_profiles(value); },
      [](std::span<const simdjson::dom::element> pieces) { return records::fast::read_profiles(pieces); });
}

Result<records::MacroMap> Args::macros(std::string_view key) const {
  return record_set(
      key, [](const json& value) { return records::read_macros(value); },
      [](std::span<const simdjson::dom::element> pieces) { return records::fast::read_macros(pieces); });
}

#undef QV_REQUIRED

}  // namespace vornic::commands
