#include "platform/linux/install.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/backends.h"
#include "platform/credentials.h"
#include "platform/folders.h"
#include "platform/linux/fallback_credentials.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/secret_credentials.h"
#include "platform/linux/settings_registry.h"
#include "platform/linux/xdg_folders.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/temp_files.h"

namespace vornic::platform::linux {

Installed install(std::string_view identifier) {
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

  // Chosen on purpose: this platform has no backend of its own for these yet.
  report_backend_simulated(Facility::Hid, "no Linux backend for HID devices yet");
  report_backend_simulated(Facility::Desktops, "no Linux backend for virtual desktops yet");
  return out;
}

}  // namespace vornic::platform::linux
