#include "core/app_paths.h"

#include "platform/folders.h"

namespace vornic::core {

namespace {

Result<std::filesystem::path> joined(platform::KnownFolder folder, const shell::App& app) {
  const std::string& identifier = app.context().identifier;
  // An empty identifier would put the application's files straight into the user's folder.
  if (identifier.empty()) return err("the application has no identifier");
  auto base = platform::folders().known_folder(folder);
  if (!base) return err(std::move(base).error());
  return *base / identifier;
}

Result<std::filesystem::path> below(Result<std::filesystem::path> dir, const char* name) {
  if (!dir) return err(std::move(dir).error());
  return *dir / name;
}

}  // namespace

Result<std::filesystem::path> app_local_data_dir(const shell::App& app) {
  return joined(platform::KnownFolder::LocalAppData, app);
}

Result<std::filesystem::path> app_data_dir(const shell::App& app) {
  return joined(platform::KnownFolder::RoamingAppData, app);
}

Result<std::filesystem::path> app_log_dir(const shell::App& app) { return below(app_local_data_dir(app), "logs"); }

Result<std::filesystem::path> icon_cache_dir(const shell::App& app) {
  return below(app_local_data_dir(app), "icon-cache");
}

Result<std::filesystem::path> screen_debug_dir(const shell::App& app) {
  return below(app_local_data_dir(app), "screen-debug");
}

}  // namespace vornic::core
