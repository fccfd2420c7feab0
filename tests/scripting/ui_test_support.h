// A script's settings panel in a real engine context: the whole script API installed over
// a temporary data folder, panel actions dispatched as the event loop would, and what the
// panel sent (events, the state file, the snapshot) read back.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "js_test_support.h"
#include "platform_linux/temp_dir.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/ui/ui_state.h"
#include "shell/headless/harness.h"

namespace vornic::scripting::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kPanelScriptId = "5b1c8d2f-ae30-4f66-9b2c-1d4e6f8a0b3c";

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : harness_(shell::Builder{}) {}
  ~PanelTest() override {
    registry_.reset();
    context_.reset();
  }

  // A fresh script: a new context with the API installed; `data_dir` false runs it
  // without a data folder (values in memory only).
  void start(std::optional<json> initial = std::nullopt, bool data_dir = true) {
    registry_.reset();
    context_ = std::make_unique<js::Context>();
    snapshot_ = std::make_shared<UiSnapshot>();
    std::optional<fs::path> dir;
    if (data_dir) dir = dir_.path();
    registry_ = install_script_api(context_->get(), id_, logs_, harness_.app(), dir, initial, snapshot_,
                                   runtime::CancellationToken());
    harness_.backend().clear_events();
  }
  std::string run(const std::string& source) { return js::testing::eval(context_->get(), source); }

  // One panel action, as the event loop hands it over.
  void action(const std::string& element_id, const std::string& value) {
    dispatch_script_event(context_->get(), UiAction{element_id, value}, registry_, state_, *logs_, harness_.app(), id_);
  }

  ScriptUiState& panel() { return *registry_->ui_state; }

  fs::path state_file() const { return dir_.path() / "script-storage" / (std::string(kPanelScriptId) + ".json"); }
  void write_state(const json& state) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << state.dump();
  }
  void write_state_text(const std::string& text) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }
  // The file's JSON; null when it is missing.
  json read_state() const {
    std::ifstream in(state_file(), std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }

  std::vector<shell::headless::EmittedEvent> events(const std::string& name) {
    return harness_.backend().events_named(name);
  }
  // Names of the panel's events in the order they were sent.
  std::vector<std::string> event_order() {
    std::vector<std::string> out;
    for (const auto& e : harness_.backend().events())
      if (e.event == "script-state-changed" || e.event == "script-ui-update") out.push_back(e.event);
    return out;
  }
  // The element tree of the last "script-ui-update"; null before any.
  json last_tree() {
    auto updates = events("script-ui-update");
    if (updates.empty()) return nullptr;
    return json::parse(updates.back().payload).at(1);
  }
  json snapshot() { return json(**lock_unless_poisoned(*snapshot_)); }
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const auto& e : (*lock_unless_poisoned(*logs_))->entries()) out.push_back(e.message);
    return out;
  }

  vornic::testing::TempDir dir_;
  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kPanelScriptId);
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  std::shared_ptr<UiSnapshot> snapshot_;
  std::unique_ptr<js::Context> context_;
  ScriptCallbacksPtr registry_;
  ScriptDispatchState state_;
};

}  // namespace vornic::scripting::testing
