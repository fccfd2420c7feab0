// Which backend serves each platform facility, told in the start-up log: a desktop session
// that runs partly on the simulated platform says so, facility by facility, and a real
// backend that could not start is named with its reason.
#pragma once

#include <string>
#include <vector>

namespace vornic::platform {

enum class Facility {
  Input,           // keyboard and mouse, capture and synthesis
  KeyboardLayout,  // key names
  Windows,         // other programs' windows and the foreground
  Screen,          // screen pixels for the image search
  WindowKeys,      // keys sent to a window of another program
  Credentials,     // the sign-in token
  Settings,
  Folders,
  Processes,
  Icons,  // program icons
  Clipboard,
  Desktops,
  Hid,
};

// Which platform the process runs on, chosen once at start. Tests and `--headless` run on the
// simulated one; on the desktop every facility is given a backend by name, and one that was
// given none counts as one that could not start (the simulated backend serves it).
enum class PlatformChoice { Simulated, Desktop };
void choose_platform(PlatformChoice choice);
PlatformChoice chosen_platform();

// `backend` serves `facility` ("X11 on :1", "Secret Service over D-Bus").
void report_backend(Facility facility, std::string backend);
// `backend` could not start for `facility` (`why`): the simulated one serves it.
void report_backend_failed(Facility facility, std::string backend, std::string why);
// The simulated backend serves `facility` by choice (`why`: there is no real one yet).
void report_backend_simulated(Facility facility, std::string why);

struct BackendLine {
  std::string text;  // "keyboard and mouse: X11 on :1"
  bool failed = false;
};
// One line per facility, in the order above; "simulated" where nothing was reported.
std::vector<BackendLine> backend_report();
// The whole in one line: "real: keyboard and mouse, key names, ...; simulated: desktops,
// HID devices", each facility named once, in the order above.
std::string backend_summary();
// The names of the facilities whose line is a failure ("keyboard and mouse"), in that order.
std::vector<std::string> failed_facilities();
// Back to nothing reported and the simulated platform (tests).
void reset_backend_report();

}  // namespace vornic::platform
