// A running script fed key events: the script's API installed in a real engine context,
// its event loop dispatching a queue the test fills. Modifier keys in the queue change the
// live modifier state and the desktop's key state just before their event is dispatched,
// as the keyboard hook does;
// sleeps run on a virtual clock that moves whenever the script thread waits on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hooks/input_blocker.h"
#include "hooks/live_modifiers.h"
#include "js_test_support.h"
#include "platform/keyboard_layout.h"
#include "platform/sim/desktop.h"
#include "runtime/clock.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/js/function.h"
#include "shell/headless/harness.h"

namespace vornic::scripting::testing {

namespace sim = platform::sim;

inline constexpr const char* kScriptId = "4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b";
inline constexpr std::uint64_t kRun = 7;
inline const std::string kOwner = std::string("script:") + kScriptId + "#7";

inline constexpr std::uint16_t kLShift = 160, kRShift = 161, kLCtrl = 162, kRCtrl = 163, kLAlt = 164;
inline constexpr std::uint16_t kF1 = 0x70, kBack = 8, kEnter = 13, kTab = 9, kEscape = 27, kSpace = 32;

// One item of the queue: a key event, or "the modifier state is now this".
struct Mods {
  std::uint8_t live;
};
using Step = std::variant<hooks::RawKeyEvent, Mods>;

inline hooks::RawKeyEvent key(std::uint16_t vk, bool up, std::optional<std::string> device = std::nullopt) {
  hooks::RawKeyEvent e;
  e.virtual_key = vk;
  e.scan_code = platform::keyboard_layout().map_virtual_key(vk, platform::MAPVK_VK_TO_VSC);
  e.flags = up ? 0x80 : 0;
  e.device_id = std::move(device);
  return e;
}

class KeyScriptTest : public ::testing::Test {
 protected:
  KeyScriptTest() : harness_(shell::Builder{}) {
    sim::reset();
    hooks::LIVE_MODIFIERS.store(0);
    restart();
  }
  ~KeyScriptTest() override {
    registry_.reset();
    hooks::unblock_owner(kOwner);
    set_live(0);
    sim::desktop().wait_idle();
    sim::reset();
  }

  // A fresh run of the script: new context, registry, event queue and stop. A run's loop
  // ends only with its stop, so a test that runs the loop again starts a new run first.
  void restart() {
    registry_.reset();  // its values go before their context
    context_.emplace();
    token_ = runtime::CancellationToken();
    auto [ui_tx, ui_rx] = make_channel<UiAction>();
    ui_tx_ = std::move(ui_tx);
    flow_ = std::make_shared<ScriptEventFlow>(token_, std::move(ui_rx));
    registry_ = install_script_api(ctx(), id_, logs_, harness_.app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), flow_, kRun);
    js::testing::set_global(ctx(), "stop", js::make_native_function(ctx(), [this](const js::Call& c) {
                              token_.cancel();
                              return c.undefined();
                            }));
  }
  JSContextRef ctx() const { return context_->get(); }

  // The hook's live bits and the desktop's key state (which decides what keys type) together.
  static void set_live(std::uint8_t live) {
    hooks::LIVE_MODIFIERS.store(live);
    for (const auto& row : hooks::MODIFIER_KEYS) sim::input().set_key_state(row.vk, (live & row.live_bit) != 0);
  }

  // Evaluates script text; the completion value as text, or "threw: ...".
  std::string eval(const std::string& source) { return js::testing::eval(ctx(), source); }

  // Presses and releases: modifier keys set and clear their live bit around their event.
  std::vector<Step> down(std::uint16_t vk, std::optional<std::string> device = std::nullopt) {
    std::vector<Step> out;
    if (const auto bit = hooks::live_modifier_bit(vk))
      out.push_back(Mods{live_ = static_cast<std::uint8_t>(live_ | bit)});
    out.push_back(key(vk, false, std::move(device)));
    return out;
  }
  std::vector<Step> up(std::uint16_t vk, std::optional<std::string> device = std::nullopt) {
    std::vector<Step> out;
    if (const auto bit = hooks::live_modifier_bit(vk))
      out.push_back(Mods{live_ = static_cast<std::uint8_t>(live_ & ~bit)});
    out.push_back(key(vk, true, std::move(device)));
    return out;
  }
  std::vector<Step> tap(std::uint16_t vk) {
    auto out = down(vk);
    for (auto& s : up(vk)) out.push_back(std::move(s));
    return out;
  }
  // Taps the keys that type `text` (lower-case letters, digits, space).
  std::vector<Step> type(std::string_view text) {
    std::vector<Step> out;
    for (char c : text) {
      const auto vk = static_cast<std::uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      for (auto& s : tap(vk)) out.push_back(std::move(s));
    }
    return out;
  }

  // Runs the event loop over `steps` until they are all dispatched.
  void run(const std::vector<std::vector<Step>>& groups) {
    ScriptEventSender tx = flow_->sender();
    // The fixture's own HID handler carries the modifier changes and the end of the queue;
    // registered last, so it never stands before the script's handlers in any list.
    eval("HID.OnRawEvent(e => e.usage === 1 ? __setLive(e.raw_data[0]) : stop());");
    js::testing::set_global(ctx(), "__setLive", js::make_native_function(ctx(), [](const js::Call& c) {
                              set_live(static_cast<std::uint8_t>(JSValueToNumber(c.ctx, c.arg(0), nullptr)));
                              return c.undefined();
                            }));
    for (const auto& group : groups) {
      for (const auto& step : group) {
        if (const auto* e = std::get_if<hooks::RawKeyEvent>(&step)) {
          ASSERT_TRUE(tx.send(ScriptEvent(*e)));
        } else {
          hooks::HidReport r;
          r.usage = 1;
          r.raw_data = {std::get<Mods>(step).live};
          ASSERT_TRUE(tx.send(ScriptEvent(r)));
        }
      }
    }
    hooks::HidReport end;
    end.usage = 2;
    ASSERT_TRUE(tx.send(ScriptEvent(end)));

    // The clock moves only while the script thread sleeps on it, so pauses cost no time.
    auto clock = std::make_shared<runtime::VirtualClock>();
    runtime::ScopedClock scoped(clock);
    std::atomic<bool> done = false;
    std::thread pump([&] {
      while (!done.load()) {
        if (clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) clock->advance(std::chrono::milliseconds(1));
      }
    });
    run_event_loop(ctx(), registry_, *flow_, *logs_, harness_.app(), id_);
    done.store(true);
    pump.join();
    slept_ms_ = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - runtime::TimePoint(std::chrono::hours(24)))
            .count());
  }

  // What the script logged, in order.
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& e : (*lock_unless_poisoned(*logs_))->entries()) out.push_back(e.message);
    return out;
  }
  // The hotkey blocks this run holds, as (virtual key, mask).
  static std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks() {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    for (const auto& b : hooks::input_block_state().hotkey_blocks) {
      if (b.owner == kOwner) out.emplace_back(b.key, b.modifiers);
    }
    return out;
  }

  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kScriptId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  Sender<UiAction> ui_tx_;
  ScriptEventFlowPtr flow_;
  std::optional<js::Context> context_;
  ScriptCallbacksPtr registry_;
  std::uint8_t live_ = 0;
  std::uint64_t slept_ms_ = 0;
};

}  // namespace vornic::scripting::testing
