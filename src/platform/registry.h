// The settings registry: hives of keys holding typed values, opened by handle.
// The calls follow the wide registry API the core is written against: every name is UTF-16,
// every call answers an error number, and a value is read in two steps (ask for its size,
// then read into a buffer of that size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace vornic::platform {

// Error numbers the registry answers (the rules of the callers test these exact values).
namespace registry_error {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kFileNotFound = 2;  // no such key or value
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kMoreData = 234;     // buffer too small; the size slot holds the need
inline constexpr ErrorCode kKeyDeleted = 1018;  // the key behind an open handle is gone
}  // namespace registry_error

enum class Hive : std::uint8_t { CurrentUser, LocalMachine };

// Value types with their registry numbers.
enum class ValueType : std::uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD, little-endian
  MultiString = 7,   // REG_MULTI_SZ
  Qword = 11,        // REG_QWORD
};

// Access rights asked for when opening or creating a key.
using KeyAccess = std::uint32_t;
namespace key_access {
inline constexpr KeyAccess kQueryValue = 0x0001;
inline constexpr KeyAccess kSetValue = 0x0002;
inline constexpr KeyAccess kCreateSubKey = 0x0004;
inline constexpr KeyAccess kEnumerateSubKeys = 0x0008;
inline constexpr KeyAccess kRead = 0x20019;       // KEY_READ
inline constexpr KeyAccess kWrite = 0x20006;      // KEY_WRITE
inline constexpr KeyAccess kAllAccess = 0xF003F;  // KEY_ALL_ACCESS
// Whether `access` asks for any right that changes the key.
constexpr bool wants_write(KeyAccess access) { return (access & (kSetValue | kCreateSubKey)) != 0; }
}  // namespace key_access

// An open key. Zero is "no key".
using RegKey = std::uintptr_t;

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key (sub-key path separated by backslashes; empty opens the hive
  // root). Never creates. kFileNotFound when a component is missing.
  virtual ErrorCode open_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) = 0;
  // Opens the key, creating it and every missing parent first (non-volatile).
  virtual ErrorCode create_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) = 0;

  // Reads a value (an empty name is the key's default value).
  // - `type` may be null; otherwise it receives the value's type whenever the value exists.
  // - `data` null: asks for the size only; `*size` receives it (kSuccess).
  // - `*size` smaller than the value: kMoreData, `*size` receives the need, `data` untouched.
  // - otherwise the bytes are copied as stored (no NUL is added to strings) and `*size`
  //   receives their count.
  // `size` may be null only together with `data`. Missing value: kFileNotFound.
  virtual ErrorCode query_value(RegKey key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                                std::uint32_t* size) = 0;

  // Stores exactly `size` bytes under `name` with `type`, replacing any value of that name.
  // A string is stored as the UTF-16LE bytes given, with or without a terminating NUL.
  virtual ErrorCode set_value(RegKey key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                              std::uint32_t size) = 0;

  virtual ErrorCode close_key(RegKey key) = 0;
  // What made the last failed change fail, in the store's words (a path and the system's
  // message); empty when the error number says it all.
  virtual std::string failure_detail() const { return {}; }
};

// The registry in use: the simulated one unless a real backend was installed.
Registry& registry();
// Installs `backend` (kept by the caller, which must outlive its use); null goes back to
// the simulated registry. Meant for start-up, before any thread uses the registry.
void set_registry(Registry* backend);

}  // namespace vornic::platform
