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
//
// Every reader also reads the fast parser's values (simdjson's DOM elements, which keep an
// object's members in the text's order, duplicates included) with the same outcome: of
// duplicate keys the last counts, and the fields are read in ascending byte order of their
// keys, so that the same error is met first. The shape tables drive both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/json_error.h"
#include "records/uuid.h"

namespace vornic::records::json_error {

// The descriptions of json_error.h for the fast parser's values (declared here, where its
// type is complete: the plain parser's value converts to anything declared).
std::string invalid_type(const simdjson::dom::element& got, std::string_view expected);
std::string unexpected(const simdjson::dom::element& value);

}  // namespace vornic::records::json_error

namespace vornic::records::json_read {

using json = nlohmann::json;
using element = simdjson::dom::element;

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
ReadStatus read_value(element value, std::uint8_t& out);
ReadStatus read_value(element value, std::uint16_t& out);
ReadStatus read_value(element value, std::uint32_t& out);
ReadStatus read_value(element value, std::uint64_t& out);
ReadStatus read_value(element value, std::int32_t& out);
ReadStatus read_value(element value, bool& out);
ReadStatus read_value(element value, std::string& out);
ReadStatus read_value(element value, std::optional<std::string>& out);
ReadStatus read_value(element value, Uuid& out);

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

template <class T, class ReadElement>
ReadStatus read_list(element value, std::vector<T>& out, std::size_t reserve_cap, ReadElement read_element) {
  simdjson::dom::array elements;
  if (value.get_array().get(elements) != simdjson::SUCCESS) return err(json_error::invalid_type(value, "a sequence"));
  out.clear();
  out.reserve(cautious_capacity<T>(elements.size(), reserve_cap));
  for (element item : elements) {
    ReadStatus status = read_element(item, out.emplace_back());
    if (!status) return status;
  }
  return {};
}

template <class T>
ReadStatus read_value(const json& value, std::vector<T>& out) {
  return read_list(value, out, 0, [](const json& item, T& into) { return read_value(item, into); });
}

template <class T>
ReadStatus read_value(element value, std::vector<T>& out) {
  return read_list(value, out, 0, [](element item, T& into) { return read_value(item, into); });
}

// One declared field of a record, with its reader of either parser's values. Made from one
// generic function (`[](const auto& value, T& out)`) that serves both.
template <class T>
struct Field {
  std::string_view key;
  ReadStatus (*read)(const json& value, T& out);
  ReadStatus (*read_element)(const element& value, T& out);
  bool required;  // in the object form: missing is an error; otherwise the default stays

  template <class Read>
  constexpr Field(std::string_view k, Read r, bool req) : key(k), read(r), read_element(r), required(req) {}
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
  return Field<C>{key, [](const auto& value, C& out) -> ReadStatus { return read_value(value, out.*Member); },
                  required};
}

// The fields' indexes in ascending byte order of their keys: the order an object's members
// are visited in.
template <class T, std::size_t N>
constexpr std::array<std::uint8_t, N> key_order(const std::array<Field<T>, N>& fields) {
  std::array<std::uint8_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < N; ++i)
    for (std::size_t j = i; j > 0 && fields[order[j]].key < fields[order[j - 1]].key; --j)
      std::swap(order[j], order[j - 1]);
  return order;
}

// The shape of a record's JSON form.
template <class T, std::size_t N>
struct RecordShape {
  std::string_view expected;  // what a value of a wrong type is said to miss, e.g. "struct Profile"
  std::string_view too_few;   // the expected text of an array that is too short
  std::size_t min_elements;
  Surplus surplus;
  std::array<Field<T>, N> fields;
  std::array<std::uint8_t, N> by_key = key_order(fields);
};

// Key comparison, the length and first byte first: most members are told apart by those.
inline bool same_key(std::string_view field, std::string_view key) {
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

// The members in the text's order: the last of duplicate keys is kept, and the fields are
// read in ascending byte order of their keys, as the sorted object above is.
template <class T, std::size_t N>
ReadStatus read_object(simdjson::dom::object members, const RecordShape<T, N>& shape, T& out) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  std::array<element, N> found{};
  for (simdjson::dom::key_value_pair member : members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (same_key(shape.fields[i].key, member.key)) {
        found[i] = member.value;
        seen |= 1u << i;
        break;
      }
    }
  }
  for (std::uint8_t i : shape.by_key) {
    if (!(seen & (1u << i))) continue;
    ReadStatus status = shape.fields[i].read_element(found[i], out);
    if (!status) return status;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (shape.fields[i].required && !(seen & (1u << i))) {
      return err(json_error::missing_field(shape.fields[i].key));
    }
  }
  return {};
}

// The elements of an array from `skip` on, as the fields' values in declared order.
template <class T, std::size_t N>
ReadStatus read_elements(simdjson::dom::array array, std::size_t skip, const RecordShape<T, N>& shape, T& out) {
  std::size_t count = 0;
  std::array<element, N> taken{};
  for (element item : array) {
    if (skip) {
      --skip;
      continue;
    }
    if (count < N) taken[count] = item;
    ++count;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= count) {
      if (i < shape.min_elements) return err(json_error::invalid_length(i, shape.too_few));
      break;
    }
    ReadStatus status = shape.fields[i].read_element(taken[i], out);
    if (!status) return status;
  }
  if (count > N) {
    if (shape.surplus == Surplus::InSequence) {
      return err(json_error::invalid_length(count, json_error::elements_in_sequence(N)));
    }
    return err(json_error::invalid_length(count, json_error::FEWER_ELEMENTS_IN_ARRAY));
  }
  return {};
}

template <class T, std::size_t N>
ReadStatus read_record(element value, const RecordShape<T, N>& shape, T& out) {
  if (value.is_object()) return read_object(simdjson::dom::object(value), shape, out);
  if (value.is_array()) return read_elements(simdjson::dom::array(value), 0, shape, out);
  return err(json_error::invalid_type(value, shape.expected));
}

// The value of the last member named `key`, if any.
std::optional<element> last_member(simdjson::dom::object members, std::string_view key);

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
Result<std::string_view> read_tag(element value);

// Turns a Result<T> reader into a ReadStatus one that fills `out`.
template <class T>
ReadStatus assign(Result<T> result, T& out) {
  if (!result) return err(std::move(result).error());
  out = std::move(result).value();
  return {};
}

}  // namespace vornic::records::json_read
