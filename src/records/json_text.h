// Pieces of the compact JSON text writers. Writing never fails: a text that is not valid
// UTF-8 (a device path from the platform, say) is written with U+FFFD in place of each bad
// sequence, so the output always parses.
#pragma once

#include <cassert>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vornic::records::json_text {

void append_string(std::string& out, std::string_view text);                            // quoted, escaped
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

// Writes one object member by member, each with its comma, into `out`:
//
//   ObjectWriter(out).uint("usage", hid.usage).record("trigger", binding.trigger).close();
//
// `{` is written on construction and `}` only by close(), so the brace sits where the code
// shows it; a writer dropped unclosed (outside unwinding) trips an assertion in debug builds.
// It allocates nothing of its own: a member costs what the hand-written appends did.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() { assert(closed_ || std::uncaught_exceptions() > 0); }

  ObjectWriter& string(std::string_view key, std::string_view text) {
    append_string(member(key), text);
    return *this;
  }
  ObjectWriter& optional_string(std::string_view key, const std::optional<std::string>& text) {
    append_optional_string(member(key), text);
    return *this;
  }
  ObjectWriter& uint(std::string_view key, std::uint64_t value) {
    append_uint(member(key), value);
    return *this;
  }
  ObjectWriter& int_(std::string_view key, std::int64_t value) {
    append_int(member(key), value);
    return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool value) {
    append_bool(member(key), value);
    return *this;
  }
  // A nested record, written by its own `write_text(out, value)`.
  template <class T>
  ObjectWriter& record(std::string_view key, const T& value) {
    write_text(member(key), value);
    return *this;
  }
  // An array of `items`, each written by `write_item(out, item)`; by default the item's own
  // `write_text`.
  template <class Range, class WriteItem>
  ObjectWriter& array(std::string_view key, const Range& items, WriteItem write_item) {
    std::string& out = member(key);
    out += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ',';
      first = false;
      write_item(out, item);
    }
    out += ']';
    return *this;
  }
  template <class Range>
  ObjectWriter& array(std::string_view key, const Range& items) {
    return array(key, items, [](std::string& out, const auto& item) { write_text(out, item); });
  }
  // Any other value: `write(out)` appends exactly one JSON value.
  template <class Write>
  ObjectWriter& value(std::string_view key, Write write) {
    write(member(key));
    return *this;
  }

  void close() {
    assert(!closed_);
    closed_ = true;
    out_ += '}';
  }

 private:
  // Writes the comma if one is due and `"key":`, and returns the output for the value.
  // Kept out of line: inlined into every member call it made the writers slower.
  std::string& member(std::string_view key);

  std::string& out_;
  bool first_ = true;
  bool closed_ = false;
};

// The text as a JSON string value, with the same replacement as append_string, so that a
// value form prints (nlohmann's dump throws on broken UTF-8) and agrees with the text form.
nlohmann::json string_value(const std::string& text);
nlohmann::json optional_string_value(const std::optional<std::string>& text);

}  // namespace vornic::records::json_text
