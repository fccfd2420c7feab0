// Body of the program-icon command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "commands/body.h"
#include "shell/app.h"

namespace vornic::commands {

// The cache file's name for a program path: 16 lower-case hex digits of SipHash-1-3 (zero
// key) over the path's full lower-case UTF-8 and one 0xFF byte, then ".png". Paths that
// differ only in letter case share it.
std::string icon_cache_file_name(const std::string& path);

// Whether the bytes are a whole PNG: the signature, an IHDR first, and chunks that follow
// each other up to an IEND that ends the bytes. A cached file that is not is never served.
bool is_whole_png(std::span<const std::uint8_t> bytes);

// The executable's icon as a PNG data URL, or none when it cannot be had. Extracted icons
// are kept in the application's icon cache and answered from there afterwards.
CommandResult<std::optional<std::string>> get_app_icon(const std::string& path, shell::App app);

}  // namespace vornic::commands
