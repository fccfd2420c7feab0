#include "platform/linux/install.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "platform/backends.h"
#include "platform/credentials.h"
#include "platform/desktops.h"
#include "platform/folders.h"
#include "platform/hid.h"
#include "platform/linux/fallback_credentials.h"
#include "platform/linux/hidraw.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/secret_credentials.h"
#include "platform/linux/session_lock.h"
#include "platform/linux/settings_registry.h"
#include "platform/linux/xdg_folders.h"
#include "platform/processes.h"
#include "platform/raw_input.h"
#include "platform/registry.h"
#include "platform/temp_files.h"

namespace vornic::platform::linux {

namespace {

// Where sysfs and the device files are; a test points them at a tree of its own.
std::filesystem::path root_from_environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::filesystem::path(value) : std::filesystem::path(fallback);
}

}  // namespace

Installed install(std::string_view identifier, InstallLog log) {
  Installed out;
  // Backends live for the whole process: threads may use them until the very end.
  static XdgFolders* folders_backend = new XdgFolders();
  set_folders(folders_backend);
  report_backend(Facility::Folders, "XDG base directories");

  auto config = config_home(process_environment());
  if (config) {
    out.settings_file = (*config / std::string(identifier) / "settings.json").string();
    static SettingsFileRegistry* registry_backend = new SettingsFileRegistry(out.settings_file);
    set_registry(registry_backend);
    report_backend(Facility::Settings, "the file " + out.settings_file);
    if (auto problem = registry_backend->load_problem()) out.notes.push_back(*problem);
    // Saves that were killed mid-write leave their temporaries beside the file.
    const std::filesystem::path settings(out.settings_file);
    const std::string file_name = settings.filename().string();
    for (const auto& removed :
         remove_stale_temp_files(settings.parent_path(), [&](std::string_view name) { return name == file_name; }))
      out.notes.push_back(fmt::format("removed a stale temporary file: {}", removed.string()));
  } else {
    report_backend_failed(Facility::Settings, "the settings file", config.error());
    out.notes.push_back(fmt::format("settings are not kept: {}", config.error()));
  }

  // A keyring that does not answer in a few seconds (no service, a prompt nobody answers)
  // is not waited for: the token then goes to a private file until the keyring answers.
  static SecretServiceCredentials* secret_service =
      new SecretServiceCredentials(fmt::format("{}.Credential", identifier), std::chrono::seconds(5));
  if (config) {
    static FallbackCredentials* credential_backend =
        new FallbackCredentials(*secret_service, *config / std::string(identifier) / "credentials");
    set_credentials(credential_backend);
    report_backend(Facility::Credentials, "Secret Service (D-Bus session bus), else a private file");
  } else {
    set_credentials(secret_service);
    report_backend(Facility::Credentials, "Secret Service (D-Bus session bus)");
  }

  static ProcProcesses* process_backend = new ProcProcesses();
  set_processes_backend(process_backend);
  report_backend(Facility::Processes, "/proc");

  // Vendor-defined HID devices through hidraw; keyboards and mice stay with the input backend.
  HidrawRoots roots{root_from_environment("QV_SYSFS_ROOT", "/sys"), root_from_environment("QV_DEV_ROOT", "/dev")};
  static HidrawDevices* hid_backend = new HidrawDevices(roots, raw_input(), hid(), log);
  set_raw_input_backend(hid_backend);
  set_hid_backend(hid_backend);
  report_backend(Facility::Hid, "hidraw (" + (roots.dev / "hidraw*").string() + ")");

  // The lock screen, the screen saver and a switch to another session are the other desktop.
  static SessionDesktops* desktops_backend = new SessionDesktops(desktops(), log);
  set_desktops_backend(desktops_backend);
  report_backend(Facility::Desktops, "the session's lock screen (logind and the screen saver over D-Bus)");
  return out;
}

}  // namespace vornic::platform::linux
