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

struct FacilityEntry {
  std::string backend;
  std::string why;         // set when `backend` could not start, or why it is simulated
  bool simulated = false;  // the simulated backend by choice
};

struct Report {
  std::mutex mu;
  std::array<FacilityEntry, kFacilities> entries;
  PlatformChoice choice = PlatformChoice::Simulated;
};

Report& report() {
  static auto* r = new Report();
  return *r;
}

}  // namespace

void choose_platform(PlatformChoice choice) {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.choice = choice;
}

PlatformChoice chosen_platform() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  return r.choice;
}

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

void report_backend_simulated(Facility facility, std::string why) {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.entries[static_cast<std::size_t>(facility)] = {{}, std::move(why), true};
}

std::vector<BackendLine> backend_report() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  std::vector<BackendLine> out;
  for (std::size_t i = 0; i < kFacilities; ++i) {
    const FacilityEntry& e = r.entries[i];
    std::string text = std::string(kNames[i]) + ": ";
    bool failed = false;
    if (e.simulated) {
      text += e.why.empty() ? "simulated" : "simulated (" + e.why + ")";
    } else if (e.backend.empty() && r.choice == PlatformChoice::Desktop) {
      // The desktop never falls back unsaid: a facility nobody gave a backend did not start.
      text += "simulated (no backend was chosen for it)";
      failed = true;
    } else if (e.backend.empty()) {
      text += "simulated";
    } else if (!e.why.empty()) {
      text += "simulated (" + e.backend + " could not start: " + e.why + ")";
      failed = true;
    } else {
      text += e.backend;
    }
    out.push_back({std::move(text), failed});
  }
  return out;
}

std::string backend_summary() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  std::string real, simulated;
  for (std::size_t i = 0; i < kFacilities; ++i) {
    const FacilityEntry& e = r.entries[i];
    std::string& into = (e.simulated || e.backend.empty() || !e.why.empty()) ? simulated : real;
    into += (into.empty() ? "" : ", ") + std::string(kNames[i]);
  }
  if (real.empty()) return "simulated: " + simulated;
  if (simulated.empty()) return "real: " + real;
  return "real: " + real + "; simulated: " + simulated;
}

std::vector<std::string> failed_facilities() {
  const std::vector<BackendLine> lines = backend_report();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].failed) out.emplace_back(kNames[i]);
  return out;
}

void reset_backend_report() {
  Report& r = report();
  std::lock_guard lk(r.mu);
  r.entries = {};
  r.choice = PlatformChoice::Simulated;
}

}  // namespace vornic::platform
