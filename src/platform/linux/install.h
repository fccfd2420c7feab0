// Puts the real Linux pieces in place of the simulated ones for the running application:
// known folders from the XDG base directories, the settings registry file, the Secret
// Service credential store, the /proc process list, HID devices through hidraw and the
// session's lock screen as the other desktop. Input, windows and icons are the X11 and GTK
// backends' (installed after this one). Called once at start, before any other thread uses the platform;
// never in unit tests, which run on the simulated platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::platform::linux {

struct Installed {
  std::string settings_file;
  // Things the user should hear about (a settings file set aside, a folder unknown); the
  // logger does not exist yet at this point, so the caller prints them.
  std::vector<std::string> notes;
};

// `identifier` is the application identifier: it names the settings folder and the
// credential schema. `log` receives what the backends report later (a HID device that cannot
// be read, a bus that does not answer); `warning` marks the ones the user should act on.
using InstallLog = std::function<void(bool warning, const std::string& text)>;
Installed install(std::string_view identifier, InstallLog log = {});

}  // namespace vornic::platform::linux
