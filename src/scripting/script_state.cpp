#include "scripting/script_state.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/temp_files.h"
#include "shell/log.h"
#include "shell/outside_json.h"

namespace vornic::scripting {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kStateStorageLog = "vornic::scripting::api::storage";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole file, or the reason it cannot be read; `missing` tells the one harmless failure.
struct FileBytes {
  std::string bytes;
  std::optional<std::string> error;
  bool missing = false;
};

FileBytes read_file(const fs::path& path) {
  FileBytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No such file, or a part of its folder is not a folder: either way nothing is stored.
    out.missing = errno == ENOENT || errno == ENOTDIR;
    out.error = errno_text(errno);
    return out;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.error = errno_text(errno);
      break;
    }
  }
  ::close(fd);
  return out;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `text` to a fresh temporary file beside `path`, flushes it and renames it over
// `path`. On failure the temporary file is removed and `path` is untouched.
Status replace_file(const fs::path& path, std::string_view text) {
  // Named with our pid, so that start-up can tell a temporary whose writer was killed.
  const std::string name = "." + platform::temp_file_name(path.filename().string()) + "-XXXXXX";
  std::string temp = (path.parent_path() / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  Status written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = err(errno_text(errno));
  if (::close(fd) != 0 && written) written = err(errno_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(errno_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the folder; losing only that keeps the old file.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Moves the file at `path` to a free name beside it, so the data it may hold is kept.
Result<fs::path> set_aside(const fs::path& path) {
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::time(nullptr)));
  fs::path kept;
  for (int n = 1;; ++n) {
    std::string name = path.filename().string() + ".unreadable-" + stamp;
    if (n > 1) name += fmt::format("-{}", n);
    kept = path.parent_path() / name;
    std::error_code ec;
    if (!fs::exists(kept, ec) && !ec) break;
    if (n >= 1000) return err(std::string("no free name to keep it under"));
  }
  if (::rename(path.c_str(), kept.c_str()) != 0) return err(errno_text(errno));
  return kept;
}

}  // namespace

std::optional<fs::path> script_storage_path(const std::optional<fs::path>& data_dir, const records::Uuid& id) {
  if (!data_dir) return std::nullopt;
  fs::path folder = *data_dir / "script-storage";
  // Private to the user, as the other folders of the application: missing parents are made
  // 0700, and a folder an older version made 0755 is narrowed.
  fs::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (so_far.has_relative_path()) (void)::mkdir(so_far.c_str(), 0700);
  }
  (void)::chmod(folder.c_str(), 0700);
  return folder / (id.to_string() + ".json");
}

StoredState read_script_storage(const fs::path& path) {
  StoredState out;
  FileBytes file = read_file(path);
  if (file.missing) return out;
  if (file.error) {
    out.fault = "cannot be read: " + *file.error;
    return out;
  }
  // The parser would skip a byte-order mark; the file's form has none.
  if (file.bytes.starts_with("\xEF\xBB\xBF")) {
    out.fault = "begins with a byte-order mark";
    return out;
  }
  auto parsed = shell::parse_outside_json(file.bytes, file.bytes.size(), kStateFileMaxDepth);
  if (!parsed) {
    out.fault = std::move(parsed).error();
    return out;
  }
  if (!parsed->is_object()) {
    out.fault = fmt::format("holds {} {}, not an object", parsed->is_array() ? "an" : "a", parsed->type_name());
    return out;
  }
  out.state = std::move(parsed->get_ref<ScriptState&>());
  return out;
}

ScriptState load_script_storage(const fs::path& path) { return read_script_storage(path).state; }

Result<std::string> script_state_text(const ScriptState& state) {
  for (const auto& [key, value] : state) {
    if (!shell::json_depth_within(value, kStoredValueMaxDepth)) return err(value_too_deep_text(key));
  }
  try {
    return json(state).dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return err(fmt::format("JSON serialize error: {}", e.what()));
  }
}

Status save_script_storage(const fs::path& path, const ScriptState& state) {
  StoredState now = read_script_storage(path);
  now.state = state;
  return save_script_storage(path, now);
}

Status save_script_storage(const fs::path& path, const StoredState& stored) {
  auto text = script_state_text(stored.state);
  if (!text) return err(std::move(text).error());
  if (stored.fault) {
    auto kept = set_aside(path);
    // Writing over it would lose what it holds; refuse instead.
    if (!kept)
      return err(fmt::format("Storage write error: the unusable file {} cannot be kept aside: {}", path.string(),
                             kept.error()));
    log::warn(kStateStorageLog, "Script state file {} {}; kept as {} and replaced", path.string(), *stored.fault,
              kept->filename().string());
  }
  if (auto written = replace_file(path, *text); !written)
    return err(fmt::format("Storage write error: {}", written.error()));
  return {};
}

std::string value_too_deep_text(std::string_view key) {
  return fmt::format("JSON serialize error: the value of \"{}\" is {}", key,
                     shell::too_deep_text(kStoredValueMaxDepth));
}

void emit_script_state_changed(const shell::App& app, const records::Uuid& id, const ScriptState& state) {
  (void)app.emit("script-state-changed", json::array({id.to_string(), json(state)}));
}

Status set_script_state_value(const shell::App& app, const fs::path& path, const records::Uuid& id,
                              const std::string& key, json value) {
  StoredState stored = read_script_storage(path);
  stored.state[key] = std::move(value);
  if (auto saved = save_script_storage(path, stored); !saved) return saved;
  emit_script_state_changed(app, id, stored.state);
  return {};
}

}  // namespace vornic::scripting
