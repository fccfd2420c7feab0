// The reading machinery shared by the record readers (used by records/*.cpp only).
//
// A record is read from an already parsed JSON value, either
// - an object: its members are visited in the object's own order, which is ascending byte
//   order of the keys; each declared key is read by its field's reader, other keys are
//   skipped unread; the first error ends the reading. Afterwards the required fields are
//   checked in declared order and the first one missing is reported; or
// - an array of the fields' values in declared order: at least `min_elements`, at most one
//   per field. The last fields, when left off, keep their defaults.
// The record is read into a default-constructed value, so defaults are its member initialisers.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/json_error.h"
#include "records/uuid.h"

namespace vornic::records::json_read {

using json = nlohmann::json;

// How an array with more elements than fields is reported: records reached through a tag
// (the data of a step or of a trigger) count the elements they took ("2 elements in
// sequence"); records read directly from the value say "fewer elements in array".
enum class Surplus { InSequence, FewerElements };

// The outcome of reading one value: success, or the error text. One pointer wide, so that
// the many successful reads of a large input cost next to nothing; only a failure allocates.
class [[nodiscard]] ReadStatus {
 public:
  ReadStatus() = default;
  ReadStatus(Err<std::string> e) : message_(std::make_unique<std::string>(std::move(e.error))) {}  // NOLINT
  bool ok() const { return !message_; }
  explicit operator bool() const { return !message_; }
  std::string error() && { return message_ ? std::move(*message_) : std::string(); }

 private:
  std::unique_ptr<std::string> message_;
};

// Readers of single values, by the type of the field.
ReadStatus read_value(const json& value, std::uint8_t& out);
ReadStatus read_value(const json& value, std::uint16_t& out);
ReadStatus read_value(const json& value, std::uint32_t& out);
ReadStatus read_value(const json& value, std::uint64_t& out);
ReadStatus read_value(const json& value, std::int32_t& out);
ReadStatus read_value(const json& value, bool& out);
ReadStatus read_value(const json& value, std::string& out);
ReadStatus read_value(const json& value, std::optional<std::string>& out);  // null reads as none
ReadStatus read_value(const json& value, Uuid& out);

// How many elements a list reserves before reading: never more than about 1 MiB up front,
// whatever count the input claims; longer lists grow as they fill.
template <class T>
constexpr std::size_t cautious_capacity(std::size_t count, std::size_t cap = 0) {
  if (cap == 0) cap = sizeof(T) >= (1u << 20) ? 1 : (1u << 20) / sizeof(T);
  return count < cap ? count : cap;
}

// A JSON array, each element read by `read_element(const json&, T&)`.
template <class T, class ReadElement>
ReadStatus read_list(const json& value, std::vector<T>& out, std::size_t reserve_cap, ReadElement read_element) {
  if (!value.is_array()) return err(json_error::invalid_type(value, "a sequence"));
  const auto& elements = value.get_ref<const json::array_t&>();
  out.clear();
  out.reserve(cautious_capacity<T>(elements.size(), reserve_cap));
  for (const json& element : elements) {
    ReadStatus status = read_element(element, out.emplace_back());
    if (!status) return status;
  }
  return {};
}

template <class T>
ReadStatus read_value(const json& value, std::vector<T>& out) {
  return read_list(value, out, 0, [](const json& element, T& item) { return read_value(element, item); });
}

// One declared field of a record.
template <class T>
struct Field {
  std::string_view key;
  ReadStatus (*read)(const json& value, T& out);
  bool required;  // in the object form: missing is an error; otherwise the default stays
};

inline constexpr bool REQUIRED = true;
inline constexpr bool OPTIONAL = false;

template <class M>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
  using owner = C;
};

// A field read by the `read_value` overload of the member's type.
template <auto Member>
constexpr auto field(std::string_view key, bool required) {
  using C = typename member_of<decltype(Member)>::owner;
  return Field<C>{key, [](const json& value, C& out) -> ReadStatus { return read_value(value, out.*Member); },
                  required};
}

// The shape of a record's JSON form.
template <class T, std::size_t N>
struct RecordShape {
  std::string_view expected;  // what a value of a wrong type is said to miss, e.g. "struct Profile"
  std::string_view too_few;   // the expected text of an array that is too short
  std::size_t min_elements;
  Surplus surplus;
  std::array<Field<T>, N> fields;
};

// Key comparison, the length and first byte first: most members are told apart by those.
inline bool same_key(std::string_view field, const std::string& key) {
  return field.size() == key.size() && !field.empty() && field[0] == key[0] &&
         std::memcmp(field.data(), key.data(), field.size()) == 0;
}

template <class T, std::size_t N>
ReadStatus read_object(const json::object_t& members, const RecordShape<T, N>& shape, T& out) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  for (const auto& [key, value] : members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (same_key(shape.fields[i].key, key)) {
        ReadStatus status = shape.fields[i].read(value, out);
        if (!status) return status;
        seen |= 1u << i;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (shape.fields[i].required && !(seen & (1u << i))) {
      return err(json_error::missing_field(shape.fields[i].key));
    }
  }
  return {};
}

template <class T, std::size_t N>
ReadStatus read_elements(std::span<const json> elements, const RecordShape<T, N>& shape, T& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= elements.size()) {
      if (i < shape.min_elements) return err(json_error::invalid_length(i, shape.too_few));
      break;
    }
    ReadStatus status = shape.fields[i].read(elements[i], out);
    if (!status) return status;
  }
  if (elements.size() > N) {
    if (shape.surplus == Surplus::InSequence) {
      return err(json_error::invalid_length(elements.size(), json_error::elements_in_sequence(N)));
    }
    return err(json_error::invalid_length(elements.size(), json_error::FEWER_ELEMENTS_IN_ARRAY));
  }
  return {};
}

// A record in either form; any other JSON type is an invalid-type error.
template <class T, std::size_t N>
ReadStatus read_record(const json& value, const RecordShape<T, N>& shape, T& out) {
  if (value.is_object()) return read_object(value.get_ref<const json::object_t&>(), shape, out);
  if (value.is_array()) {
    const auto& elements = value.get_ref<const json::array_t&>();
    return read_elements(std::span<const json>(elements.data(), elements.size()), shape, out);
  }
  return err(json_error::invalid_type(value, shape.expected));
}

// Helpers for tagged records.
// The tag's value: a string, else an invalid-type error naming a variant identifier.
Result<std::string_view> read_tag(const json& value);

// Turns a Result<T> reader into a ReadStatus one that fills `out`.
template <class T>
ReadStatus assign(Result<T> result, T& out) {
  if (!result) return err(std::move(result).error());
  out = std::move(result).value();
  return {};
}

}  // namespace vornic::records::json_read
