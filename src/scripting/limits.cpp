/*
 * Reads a script's limits from settings in MiB, keeping the defaults already in ScriptLimits as
 * fallbacks, and words the message for exceeding the memory limit.
 */
#include "scripting/limits.h"

#include <fmt/format.h>

#include <string>

#include "core/settings.h"

namespace vornic::scripting {

namespace {

std::size_t mib_setting(std::string_view name, std::size_t fallback) {
  const auto mib = core::read_number(name);
  if (!mib || *mib == 0) return fallback;
  // Widened before the shift so that it is done in size_t: 512 becomes 536870912 bytes.
  return std::size_t{*mib} << 20;
}

}  // namespace

ScriptLimits read_script_limits() {
  ScriptLimits out;
  out.memory_bytes = mib_setting(kScriptMemoryLimitSetting, out.memory_bytes);
  out.http_response_bytes = mib_setting(kHttpResponseLimitSetting, out.http_response_bytes);
  return out;
}

std::string memory_limit_text(std::size_t used_bytes, std::size_t limit_bytes) {
  return fmt::format("Script stopped: it used {} MiB of memory, over its limit of {} MiB", used_bytes >> 20,
                     limit_bytes >> 20);
}

}  // namespace vornic::scripting
