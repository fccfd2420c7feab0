// Puts the real Linux pieces in place of the simulated ones for the running application:
// known folders from the XDG base directories, the settings registry file, the Secret
// Service credential store and the /proc process list. Input, windows, desktops, HID and
// icons stay simulated. Called once at start, before any other thread uses the platform;
// never in unit tests, which run on the simulated platform.
#pragma once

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
// credential schema.
Installed install(std::string_view identifier);

}  // namespace vornic::platform::linux
