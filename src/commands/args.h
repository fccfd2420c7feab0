// Reading a command's arguments from its payload. Every reader answers either the value or
// the whole error text the interface receives:
//   invalid args `KEY` for command `COMMAND`: REASON
// where the reason is the missing-key text, the bytes-payload text, or the JSON reader's
// description of the mismatch (the same texts as the record readers').
//
// A JSON payload that is not an object counts as missing every key. Keys a command does not
// name are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/profile.h"
#include "records/uuid.h"
#include "shell/bridge.h"

namespace vornic::commands {

class Args {
 public:
  Args(std::string_view command, shell::Payload& payload) : command_(command), payload_(payload) {}

  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // Absent and null are none.
  Result<std::optional<records::Uuid>> optional_uuid(std::string_view key) const;
  // A JSON object nested at most 512 levels, or none for absent and null. The object is
  // moved out of the payload.
  Result<std::optional<nlohmann::json>> optional_object(std::string_view key);
  Result<records::ProfileMap> profiles(std::string_view key) const;
  Result<records::MacroMap> macros(std::string_view key) const;

  // "invalid args `KEY` for command `COMMAND`: REASON"
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`, or the missing-key / bytes-payload error.
  Result<const nlohmann::json*> required(std::string_view key) const;
  // The value under `key`, null when absent or null, or the bytes-payload error.
  Result<const nlohmann::json*> optional(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;
  template <class Read, class ReadFast>
  auto record_set(std::string_view key, Read read, ReadFast read_fast) const
      -> decltype(read(std::declval<const nlohmann::json&>()));

  std::string_view command_;
  shell::Payload& payload_;
};

}  // namespace vornic::commands
