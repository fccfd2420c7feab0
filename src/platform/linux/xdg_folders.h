// Known folders of the running application on Linux, from the XDG base directories:
// the roaming folder is the data home ($XDG_DATA_HOME, else ~/.local/share), the local one
// the state home ($XDG_STATE_HOME, else ~/.local/state), where logs and caches that should
// survive a cleaner's sweep belong. The configuration home is where the settings file lives.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace vornic::platform::linux {

// Reads an environment variable; replaceable so tests need not touch the process's own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// The user's home: $HOME when it is an absolute path, else the password database's entry.
Result<std::filesystem::path> home_directory(const EnvLookup& env);

// One XDG base directory: the variable when it holds an absolute path (the XDG base directory
// rules ignore relative ones), else `home` joined with `fallback`.
Result<std::filesystem::path> xdg_base_dir(const EnvLookup& env, const char* variable, const char* fallback);

// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home(const EnvLookup& env);

class XdgFolders final : public Folders {
 public:
  explicit XdgFolders(EnvLookup env = process_environment());

  Result<std::filesystem::path> known_folder(KnownFolder folder) override;
  // Missing parents are made too; new directories are private to the user (0700), since
  // they hold scripts, their storage and logs.
  Status create_directories(const std::filesystem::path& dir) override;

 private:
  EnvLookup env_;
};

}  // namespace vornic::platform::linux
