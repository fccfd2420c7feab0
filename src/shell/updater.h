// The updater plug-in ("updater"). It carries the context's update settings (endpoints and the
// public key that verifies packages). The check, the verified download and the install are
// the core's (update/updater.h), reached through the update commands (commands/updates.h).
#pragma once

#include "shell/app.h"
#include "shell/context.h"

namespace vornic::shell {

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterConfig config) : config_(std::move(config)) {}
  std::string name() const override { return "updater"; }
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

inline std::unique_ptr<Plugin> updater_plugin(UpdaterConfig config) {
  return std::make_unique<UpdaterPlugin>(std::move(config));
}

}  // namespace vornic::shell
