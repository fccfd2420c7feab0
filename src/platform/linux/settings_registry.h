// The settings registry of the running application on Linux: the current user's hive kept
// in one small JSON file (in the user's configuration folder), rewritten whole and atomically
// after every change, so a value a setter reported as written survives a restart. The local
// machine's hive is empty and read-only here (nothing of this system writes it).
//
// File shape: {"format": 1, "keys": {"SOFTWARE\\Quorvanel": {"CloseToTray": {"dword": 1},
// "UiTheme": {"string": "dark"}}}}. A value that is not a plain DWORD or NUL-terminated
// string is kept byte for byte as {"type": <number>, "hex": "..."}.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vornic::platform::linux {

class SettingsFileRegistry final : public Registry {
 public:
  // Reads `file` now. A missing file is an empty hive. One that cannot be understood is
  // renamed to <file>.corrupt-<UTC time>[-n] (each such copy is kept) and the hive starts
  // empty. One that cannot be read at all (access, I/O) is left alone and never written
  // over: every write then fails. load_problem() says what happened.
  explicit SettingsFileRegistry(std::filesystem::path file);

  ErrorCode open_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) override;
  ErrorCode create_key(Hive hive, std::u16string_view sub_key, KeyAccess access, RegKey* out) override;
  ErrorCode query_value(RegKey key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                        std::uint32_t* size) override;
  // A change that cannot be saved to the file is undone and answers kAccessDenied.
  ErrorCode set_value(RegKey key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                      std::uint32_t size) override;
  ErrorCode close_key(RegKey key) override;
  // Why the last save failed: the path and the system's message.
  std::string failure_detail() const override;

  const std::filesystem::path& file() const { return file_; }
  std::optional<std::string> load_problem() const;
  // Why the last save failed (empty when it did not).
  std::optional<std::string> save_problem() const;

 private:
  struct Value {
    std::u16string name;  // as first written
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
  };
  struct Key {
    std::u16string path;                     // as first created
    std::map<std::u16string, Value> values;  // by folded name
  };
  struct Handle {
    Hive hive;
    std::u16string folded_path;
    KeyAccess access;
  };
  using KeyId = std::pair<Hive, std::u16string>;  // folded path

  void load();
  bool save(const std::map<KeyId, Key>& keys);
  RegKey add_handle(Hive hive, std::u16string folded, KeyAccess access);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<KeyId, Key> keys_;
  std::map<RegKey, Handle> handles_;
  RegKey next_handle_ = 0x4000;
  std::optional<std::string> load_problem_;
  std::optional<std::string> save_problem_;
  bool unreadable_ = false;  // the file exists but could not be read: never write over it
};

}  // namespace vornic::platform::linux
