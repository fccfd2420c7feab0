// The entry's door to the X11 backend, which is linked into the application only: in
// programs without it (the test suites) the symbol is null and nothing changes.
#pragma once

#include <functional>
#include <string>

namespace vornic::platform::x11 {

// `log` receives the backend's later reports (a lost connection, a key another program
// grabbed). Returns one line saying which input backend runs and why.
[[gnu::weak]] std::string start_impl(std::function<void(bool error, const std::string& text)> log);

inline std::string start(std::function<void(bool error, const std::string& text)> log) {
  if (start_impl != nullptr) return start_impl(std::move(log));
  return "Quorvanel: keyboard, mouse and foreground are simulated (no X11 backend in this program)";
}

}  // namespace vornic::platform::x11
