#include "platform/backends.h"

#include <array>
#include <mutex>

namespace vornic::platform {

namespace {

constexpr std::size_t kFacilities = static_cast<std::size_t>(Facility::Hid) + 1;

constexpr std::array<const char*, kFacilities> kNames = {
    "keyboard and mouse",
    "key names",
    "windows and foreground",
    "screen",
    "keys to other windows",
    "sign-in token",
    "settings",
    "folders",
    "processes",
    "program icons",
    "clipboard",
    "desktops",
    "HID devices",
};

struct Entry {
  std::string backend;
  std::string why;  // set when `backend` could not start
};

struct Report {
  std::mutex mu;
  std::array<Entry, kFacilities> entries;
};

Report& report() {
  static auto* r = new Report();
  return *r;
}

}  // namespace

void report_backend(Facility facility, std::string backend) {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.entries[static_cast<std::size_t>(facility)] = {std::move(backend), {}};
}

void report_backend_failed(Facility facility, std::string backend, std::string why) {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.entries[static_cast<std::size_t>(facility)] = {std::move(backend),
                                                   why.empty() ? "no reason given" : std::move(why)};
}

std::vector<BackendLine> backend_report() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  std::vector<BackendLine> out;
  for (std::size_t i = 0; i < kFacilities; ++i) {
    const Entry& e = r.entries[i];
    std::string text = std::string(kNames[i]) + ": ";
    if (e.backend.empty())
      text += "simulated";
    else if (!e.why.empty())
      text += "simulated (" + e.backend + " could not start: " + e.why + ")";
    else
      text += e.backend;
    out.push_back({std::move(text), !e.why.empty()});
  }
  return out;
}

void reset_backend_report() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.entries = {};
}

}  // namespace vornic::platform
