// Bodies of the updater's commands: the check, the download and install of the release the
// check offered, and the process restart (into the installed program, when an update was
// installed) after the orderly shutdown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/body.h"
#include "shell/app.h"
#include "update/updater.h"

namespace vornic::commands {

struct UpdateState {
  explicit UpdateState(update::Settings settings) : updater(std::move(settings)) {}
  update::Updater updater;
  std::mutex mutex;
  std::optional<update::Release> offered;  // what the last check found
  bool installing = false;
  bool restarting = false;               // set once a restart began: no install may start under it
  std::optional<std::string> installed;  // the version swapped in, waiting for the restart
  // The program's orderly end, run before the new copy starts (set by the program's set-up,
  // which alone knows everything that must let go).
  std::function<void(const shell::App&)> before_restart;
};
using UpdateStatePtr = std::shared_ptr<UpdateState>;

// The newer release as {currentVersion, version, date, body, rawJson}, or null.
CommandResult<nlohmann::json> check_for_update(UpdateState& state);
// Downloads, verifies and installs the release a check offered as `version`, emitting
// "update-download-progress" ({event: "Started", contentLength} / {event: "Progress",
// chunkLength} / {event: "Finished"}) on the way.
CommandResult<void> download_and_install_update(const std::string& version, UpdateState& state, const shell::App& app);
// Runs the orderly shutdown and starts the program afresh: the installed version once an
// update was installed. Refused while an install is under way, which may be between the
// renames that swap the program.
CommandResult<void> restart(UpdateState& state, const shell::App& app);

}  // namespace vornic::commands
