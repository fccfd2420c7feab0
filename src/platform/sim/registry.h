// The simulated registry: an in-memory tree of keys and typed values, with a control API
// for tests (preload values byte for byte, read them back, inject failures, count handles).
// Key and value names compare case-insensitively, as in the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace vornic::platform::sim {

// One stored value as the tests see it.
struct RegistryValue {
  ValueType type = ValueType::None;
  std::vector<std::uint8_t> data;
};

// The calls a failure can be injected into.
enum class RegistryOp : std::uint8_t { Open, Create, Query, Set, Close };

class SimRegistry final : public Registry {
 public:
  static constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();

  SimRegistry();
  ~SimRegistry() override;

  ErrorCode open_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) override;
  ErrorCode create_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) override;
  ErrorCode query_value(RegKey key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                        std::uint32_t* size) override;
  ErrorCode set_value(RegKey key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                      std::uint32_t size) override;
  ErrorCode close_key(RegKey key) override;

  // --- control API -------------------------------------------------------------------

  // Empties both hives, closes every handle and clears every injected failure.
  void reset();

  // Stores a value exactly as given, creating the key and its parents.
  void put_value(Hive hive, std::u16string_view key, std::u16string_view name, ValueType type,
                 std::vector<std::uint8_t> data);
  void put_dword(Hive hive, std::u16string_view key, std::u16string_view name, std::uint32_t value);
  // Stores `text` as UTF-16LE, followed by a NUL unit when `with_nul` (a program that
  // forgets it writes the text alone).
  void put_string(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view text,
                  bool with_nul = true, ValueType type = ValueType::String);
  void create_key(Hive hive, std::u16string_view key);

  std::optional<RegistryValue> value(Hive hive, std::u16string_view key, std::u16string_view name) const;
  // A DWORD value's number; none when missing or not a 4-byte DWORD.
  std::optional<std::uint32_t> dword(Hive hive, std::u16string_view key, std::u16string_view name) const;
  bool key_exists(Hive hive, std::u16string_view key) const;
  void remove_value(Hive hive, std::u16string_view key, std::u16string_view name);
  // Removes the key with its sub-keys; handles still open on it then answer kKeyDeleted.
  void remove_key(Hive hive, std::u16string_view key);

  // Makes `op` answer `error` for the key `key` and every key below it (the empty key is
  // the whole hive), `times` times or for good; a value name narrows Query and Set to that
  // value. A failed Open or Create hands out no handle, a failed Set stores nothing.
  void fail(RegistryOp op, Hive hive, std::u16string_view key, ErrorCode error, std::uint32_t times = kAlways,
            std::optional<std::u16string> value_name = {});
  // The key denies writing to this user: creating or opening it (or a key below it) with
  // a write right, and setting a value through any handle on it, answer kAccessDenied.
  void deny_writes(Hive hive, std::u16string_view key);
  void clear_failures();

  // Handles handed out and not yet closed.
  std::size_t open_handles() const;
  // Calls answered so far, per operation (failed ones included).
  std::size_t calls(RegistryOp op) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide simulated registry (also the default backend of platform::registry()).
SimRegistry& registry();

}  // namespace vornic::platform::sim
