#include "commands/updates.h"

#include "shell/log.h"

namespace vornic::commands {

namespace {

constexpr const char* kLog = "vornic::update";
// Progress is told in steps of this many bytes (and at the end), not per network chunk.
constexpr std::uint64_t kProgressStep = 256 * 1024;

Err<Error> fail(std::string message) { return {Error(std::move(message))}; }

}  // namespace

CommandResult<nlohmann::json> check_for_update(UpdateState& state) {
  auto found = state.updater.check();
  if (!found) return fail(found.error());
  std::lock_guard lock(state.mutex);
  if (!*found) return nlohmann::json(nullptr);
  const update::Release& r = **found;
  state.offered = r;
  log::info(kLog, "update {} offered (running {})", r.version, state.updater.settings().current_version);
  return nlohmann::json{{"currentVersion", state.updater.settings().current_version},
                        {"version", r.version},
                        {"date", r.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.date)},
                        {"body", r.notes.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.notes)},
                        {"rawJson", r.raw}};
}

CommandResult<void> download_and_install_update(const std::string& version, UpdateState& state, const shell::App& app) {
  update::Release release;
  {
    std::lock_guard lock(state.mutex);
    // Only what a check of this run offered is installed: the interface names a version,
    // never an address.
    if (!state.offered || state.offered->version != version)
      return fail("no update to version " + version + " was offered; check for updates first");
    if (state.installing) return fail("an update is being installed already");
    if (state.restarting) return fail("the program is restarting");
    state.installing = true;
    release = *state.offered;
  }
  bool started = false;
  std::uint64_t since_told = 0;
  auto progress = [&](std::uint64_t chunk, std::uint64_t total) {
    if (!started) {
      started = true;
      (void)app.emit(
          "update-download-progress",
          {{"event", "Started"}, {"contentLength", total ? nlohmann::json(total) : nlohmann::json(nullptr)}});
    }
    since_told += chunk;
    if (since_told >= kProgressStep) {
      (void)app.emit("update-download-progress", {{"event", "Progress"}, {"chunkLength", since_told}});
      since_told = 0;
    }
  };
  Status done = state.updater.download_and_install(release, progress);
  if (since_told) (void)app.emit("update-download-progress", {{"event", "Progress"}, {"chunkLength", since_told}});
  std::lock_guard lock(state.mutex);
  state.installing = false;
  if (!done) {
    log::error(kLog, "update to {} failed, the installed program is unchanged: {}", version, done.error());
    return fail(done.error());
  }
  (void)app.emit("update-download-progress", {{"event", "Finished"}});
  state.installed = version;
  log::info(kLog, "update to {} installed in {}", version, state.updater.settings().program.string());
  return {};
}

CommandResult<void> restart(UpdateState& state, const shell::App& app) {
  {
    std::lock_guard lock(state.mutex);
    if (state.installing) return fail("an update is being installed; restart once it has finished");
    if (state.restarting) return fail("the program is restarting");
    state.restarting = true;
    log::info(kLog, "restarting into {}", state.installed.value_or(state.updater.settings().current_version));
  }
  // The new program starts only after this one has let go of everything it holds.
  if (state.before_restart) state.before_restart(app);
  app.restart();
  return {};
}

}  // namespace vornic::commands
