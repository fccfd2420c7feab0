// What one script may take: its engine heap and the answers of its HTTP requests. Both are
// settings (whole MiB) with defaults; a missing or zero setting means the default.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "scripting/api/http_client.h"

namespace vornic::scripting {

inline constexpr std::string_view kScriptMemoryLimitSetting = "ScriptMemoryLimitMB";
inline constexpr std::string_view kHttpResponseLimitSetting = "HttpResponseLimitMB";

// Far above what an automation script needs, far below what takes a desktop down.
inline constexpr std::size_t kDefaultScriptMemoryLimit = std::size_t{512} << 20;

struct ScriptLimits {
  std::size_t memory_bytes = kDefaultScriptMemoryLimit;
  std::size_t http_response_bytes = api::kDefaultHttpResponseLimit;
};

// The limits as the settings give them now.
ScriptLimits read_script_limits();

// "Script stopped: it used 600 MiB of memory, over its limit of 512 MiB"
std::string memory_limit_text(std::size_t used_bytes, std::size_t limit_bytes);

}  // namespace vornic::scripting
