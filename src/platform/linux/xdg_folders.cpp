/*
 * Finds the user's base directories and makes directories with private modes. Each lookup tries
 * its environment variable first and falls back to a path under the home directory, reading the
 * environment only through the EnvLookup it is given. known_folder() only computes a path;
 * creating it takes a separate call to create_directories().
 */
#include "platform/linux/xdg_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vornic::platform::linux {

namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    // Copied, since a later change to the environment may invalidate getenv's pointer.
    return std::string(v);
  };
}

Result<fs::path> home_directory(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size. The entry's strings
  // lie in this buffer, so pw_dir is copied into a path before returning.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && fs::path(found->pw_dir).is_absolute())
    return fs::path(found->pw_dir);
  return err("the home directory is unknown (no absolute $HOME and no password entry)");
}

// An unset, empty or relative variable leads to the fallback; the home directory is looked up only
// then, so its failure cannot affect a valid variable.
Result<fs::path> xdg_base_dir(const EnvLookup& env, const char* variable, const char* fallback) {
  if (auto v = env(variable); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_directory(env);
  if (!home) return err(std::move(home).error());
  return *home / fallback;
}

Result<fs::path> config_home(const EnvLookup& env) { return xdg_base_dir(env, "XDG_CONFIG_HOME", ".config"); }

XdgFolders::XdgFolders(EnvLookup env) : env_(std::move(env)) {}

Result<fs::path> XdgFolders::known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return xdg_base_dir(env_, "XDG_DATA_HOME", ".local/share");
    case KnownFolder::LocalAppData: return xdg_base_dir(env_, "XDG_STATE_HOME", ".local/state");
  }
  return err("unknown known folder");
}

Status XdgFolders::create_directories(const fs::path& dir) {
  if (dir.empty()) return err("cannot create a directory with an empty path");
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Make each missing component ourselves so that every new one gets the private mode.
  fs::path so_far;
  // Normalised first, so "a/../b" makes only "b".
  for (const auto& part : dir.lexically_normal()) {
    so_far /= part;
    if (fs::is_directory(so_far, ec)) continue;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST)
      return err(fmt::format("cannot create {}: {}", so_far.string(), std::strerror(errno)));
    // mkdir also reports EEXIST for a plain file, so the component is checked again here.
    if (!fs::is_directory(so_far, ec)) return err(fmt::format("{} exists and is not a directory", so_far.string()));
  }
  return {};
}

}  // namespace vornic::platform::linux
