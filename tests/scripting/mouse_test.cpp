// The Mouse global on the simulated desktop: coordinates, the input each method sends and
// the waits between, on virtual time; the bindings and blocks each registration takes.
#include "scripting/api/mouse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hooks/input_blocker.h"
#include "platform/sim/desktop.h"
#include "platform/sim/screen.h"
#include "runtime/clock.h"
#include "runtime/sleep.h"
#include "scripting/api/modules.h"
#include "scripting/js_test_support.h"
#include "shell/log.h"

namespace vornic::scripting::api {
namespace {

namespace sim = platform::sim;
namespace pf = platform;
using namespace std::chrono_literals;
using js::testing::eval;

// Blocks are filed under this text. The module is installed with it, and the clean-up and the
// block queries use the same one, so a block taken here can be found and released.
constexpr const char* kOwner = "script:4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b#1";

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }

// One synthesised mouse record in words; a move as the pixel it lands on.
std::string describe(const pf::MouseInput& m) {
  std::string out;
  auto add = [&](std::string s) { out += (out.empty() ? "" : "+") + s; };
  if (m.flags & pf::MOUSEEVENTF_MOVE) {
    const auto v = pf::screen().virtual_screen();
    // A pixel can be worked out only from absolute coordinates on a virtual screen that has a
    // size. Anything else is shown as "move?" with its raw flags, so that an unexpected kind of
    // move fails the comparison visibly.
    if ((m.flags & (pf::MOUSEEVENTF_ABSOLUTE | pf::MOUSEEVENTF_VIRTUALDESK)) !=
            (pf::MOUSEEVENTF_ABSOLUTE | pf::MOUSEEVENTF_VIRTUALDESK) ||
        v.width <= 0) {
      add("move?" + std::to_string(m.flags));
    } else {
      // Turns the 0 to 65535 scale back into a pixel: 32768 on a width of 1920 gives 62,947,327 /
      // 65535, which is 960 rounded down.
      const auto px = v.x + floor_div(std::int64_t{m.dx} * v.width + 32767, 65535);
      // Rounding down matters for negative positions. A dy of -182 on a height of 1080 gives
      // -163,793 / 65535, about -2.5; plain division would stop at -2, while the pixel meant is
      // -3.
      const auto py = v.y + floor_div(std::int64_t{m.dy} * v.height + 32767, 65535);
      add("move(" + std::to_string(px) + "," + std::to_string(py) + ")");
    }
  }
  // Both extra buttons share the same down and up flags, and mouse_data tells them apart. The name
  // is used only when one of those flags is set, so for other records its value does not matter.
  const char* x = (m.mouse_data & pf::XBUTTON2) ? "X2" : "X1";
  if (m.flags & pf::MOUSEEVENTF_LEFTDOWN) add("Ldown");
  if (m.flags & pf::MOUSEEVENTF_LEFTUP) add("Lup");
  if (m.flags & pf::MOUSEEVENTF_RIGHTDOWN) add("Rdown");
  if (m.flags & pf::MOUSEEVENTF_RIGHTUP) add("Rup");
  if (m.flags & pf::MOUSEEVENTF_MIDDLEDOWN) add("Mdown");
  if (m.flags & pf::MOUSEEVENTF_MIDDLEUP) add("Mup");
  if (m.flags & pf::MOUSEEVENTF_XDOWN) add(std::string(x) + "down");
  if (m.flags & pf::MOUSEEVENTF_XUP) add(std::string(x) + "up");
  // The field is unsigned, so a turn towards the user has to be cast back to show as -360 and not
  // as a huge number.
  if (m.flags & pf::MOUSEEVENTF_WHEEL) add("wheel(" + std::to_string(static_cast<std::int32_t>(m.mouse_data)) + ")");
  return out;
}

// Runs Mouse calls against the simulated desktop and screen, which are global and so are reset on
// both sides of each test. A call that waits goes through run(), which records what was sent and
// at which virtual millisecond.
class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::screen().reset();
  }
  void TearDown() override {
    // Lets the desktop finish the input already sent before the state under it is reset.
    sim::desktop().wait_idle();
    hooks::unblock_owner(kOwner);
    sim::reset();
    sim::screen().reset();
  }

  // What one run sent: each input as "<ms>:<what>", the virtual milliseconds since the start;
  // then "end@<ms>" when the script's statement returned.
  struct Timeline {
    std::vector<std::string> inputs;
    // The text of the statement's value, or "threw: ..." when the script ended in an exception.
    std::string result;
  };

  // Runs `source` on a thread of its own (Mouse's waits block it) and moves the virtual clock
  // a millisecond at a time while it waits. `at_ms(now, sent)` may cancel `token_`.
  Timeline run(const std::string& source, const std::function<void(std::int64_t, std::size_t)>& at_ms = {}) {
    // The script thread and this loop take turns. The loop waits until the script sleeps on the
    // virtual clock, collects what it sent at that instant, and then advances by one millisecond.
    // Since time stands still while the script works, the recorded times are exact and do not
    // depend on the machine's speed.
    auto clock = std::make_shared<runtime::VirtualClock>();
    runtime::ScopedClock scoped(clock);
    const auto start = clock->now();
    std::atomic<bool> finished{false};
    runtime::CancellationToken park;
    Timeline out;
    std::thread script([&] {
      {
        // A fresh context for each run, so no script variables carry over, while the desktop's
        // cursor and log do. The block ends before "finished" is set, so the context is gone and
        // the result is written by then.
        js::Context ctx;
        auto registry = std::make_shared<ScriptCallbacks>();
        install_mouse(ctx.get(), token_, kOwner, registry);
        out.result = eval(ctx.get(), source);
        registry.reset();
      }
      finished = true;
      finished.notify_all();
      // Parked on the clock, so the driver below always has a sleeper to wait for.
      runtime::sleep_until(*clock, runtime::TimePoint::max(), park);
    });
    // Counts the batches already collected, starting from the front of the log. A log left over
    // from an earlier run would be reported again at 0, so a test that compares the inputs of a
    // second run calls clear_logs first.
    std::size_t seen = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      // Returns once the script is inside one of its waits or parked at its end. Only then is
      // everything due at this instant in the log.
      EXPECT_TRUE(clock->wait_for_sleepers(1));
      const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
      const auto log = sim::input().send_input_log();
      for (; seen < log.size(); ++seen)
        for (const auto& r : log[seen].inputs) out.inputs.push_back(std::to_string(now) + ":" + describe(r.mi));
      // Checked after the log has been read, so the last inputs come before the "end@" line.
      if (finished) {
        out.inputs.push_back("end@" + std::to_string(now));
        break;
      }
      // Called after this instant's inputs are collected and before time moves, so a cancel at 65
      // takes effect at exactly 65.
      if (at_ms) at_ms(now, seen);
      // The clock stays put, and the next round collects what the script still sent while
      // stopping, such as a drag's release, under the same millisecond. This relies on the call
      // returning once the token is cancelled; otherwise the wait would not end.
      if (token_.is_cancelled()) {
        // A stop wakes the script without the clock: let it finish at this instant.
        finished.wait(false);
        continue;
      }
      // Steps of one millisecond meet the waits of 5, 20 and 30 exactly, where a larger step could
      // pass over a wake-up time and record it late.
      clock->advance(1ms);
    }
    // Must come before the join, because the finished script sleeps until the end of time and only
    // this token wakes it.
    park.cancel();
    script.join();
    return out;
  }

  // Handed to the module at the start of each run. Once cancelled it stays so, which means a test
  // that goes on after a stop assigns a new token first.
  runtime::CancellationToken token_;
};

using Inputs = std::vector<std::string>;

TEST_F(MouseTest, ScreenPixelsScaleOntoTheVirtualScreen) {
  struct Case {
    std::int32_t x, y;
    AbsoluteCoords want;
  };
  // The scale ends at 65535 and results are rounded: 960 of 1920 is 32767.5 and becomes 32768,
  // while 1919 gives about 65500.9 and becomes 65501.
  const Case single[] = {{960, 540, {32768, 32768}}, {0, 0, {0, 0}}, {1919, 1079, {65501, 65474}}};
  for (const auto& c : single) EXPECT_EQ(to_absolute_mouse_coords(c.x, c.y), c.want) << c.x << "," << c.y;

  // The virtual screen is now 3840 wide and starts at -1920. Pixel 0 is therefore halfway along
  // it, at 32768, and the new left edge maps to 0.
  sim::screen().add_monitor(-1920, 0, 1920, 1080);  // a second screen left of the primary
  EXPECT_EQ(to_absolute_mouse_coords(0, 0).x, 32768);
  EXPECT_EQ(to_absolute_mouse_coords(-1920, 0).x, 0);

  sim::screen().fail_bounds(true);  // a virtual screen of no size: coordinates pass unchanged
  EXPECT_EQ(to_absolute_mouse_coords(123, -45), (AbsoluteCoords{123, -45}));
  EXPECT_EQ(
      run("Mouse.Move(123, -45)").inputs,
      (Inputs{"0:move?" + std::to_string(pf::MOUSEEVENTF_MOVE | pf::MOUSEEVENTF_ABSOLUTE | pf::MOUSEEVENTF_VIRTUALDESK),
              "end@0"}));
  // The text form cannot show a pixel for a screen of no size, so the record itself is checked for
  // the unchanged coordinates.
  const auto log = sim::input().send_input_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].inputs[0].mi.dx, 123);
  EXPECT_EQ(log[0].inputs[0].mi.dy, -45);
}

TEST_F(MouseTest, InstantMovesConvertTheirArguments) {
  struct Case {
    const char* call;
    Inputs want;
  };
  // Numbers convert as a 32-bit integer does in JavaScript: fractions are cut towards zero (-3.7
  // becomes -3), text that is no number and missing arguments become 0, and 4294967297 wraps to 1.
  // When a conversion throws, no input is sent, even if the other coordinate was fine.
  const Case cases[] = {
      {"Mouse.Move(960, 540)", {"0:move(960,540)", "end@0"}},
      {"Mouse.Move(10.9, -3.7)", {"0:move(10,-3)", "end@0"}},
      {"Mouse.Move('a', 5)", {"0:move(0,5)", "end@0"}},
      {"Mouse.Move(4294967297, 0)", {"0:move(1,0)", "end@0"}},
      {"Mouse.Move()", {"0:move(0,0)", "end@0"}},
      {"Mouse.Move(Symbol(), 5)", {"end@0"}},
      {"Mouse.Move(1, {valueOf() { throw new Error('no y'); }})", {"end@0"}},
  };
  for (const auto& c : cases) {
    sim::input().clear_logs();
    EXPECT_EQ(run(c.call).inputs, c.want) << c.call;
  }
  // The input list cannot tell a thrown error from a call that quietly did nothing, so the result
  // is checked too: the script's own exception reaches it unchanged.
  EXPECT_EQ(run("Mouse.Move(1, {valueOf() { throw new Error('no y'); }})").result, "threw: Error: no y");

  sim::input().clear_logs();
  run("Mouse.Move(960, 540)");
  const auto log = sim::input().send_input_log();
  ASSERT_EQ(log.size(), 1u);
  const auto& move = log[0].inputs[0].mi;  // in the input system's own units
  EXPECT_EQ(move.dx, 32768);
  EXPECT_EQ(move.dy, 32768);
  EXPECT_EQ(move.flags, pf::MOUSEEVENTF_MOVE | pf::MOUSEEVENTF_ABSOLUTE | pf::MOUSEEVENTF_VIRTUALDESK);
}

TEST_F(MouseTest, GlideTakesTwentyStepsFiveMillisecondsApart) {
  // From 500 to 490 is half a pixel a step, and to 493 it is 0.35. The offset loses its fraction
  // towards zero, so step 1 stays at (500,500), step 2 is (-1, -0.7) and gives (499,500), and step
  // 3 is (-1.5, -1.05) and gives (499,499).
  sim::input().set_cursor_pos({500, 500});
  const auto t = run("Mouse.Move(490, 493, true)").inputs;
  // Twenty moves and the closing "end@" line.
  ASSERT_EQ(t.size(), 21u);
  EXPECT_EQ((Inputs{t[0], t[1], t[2]}), (Inputs{"0:move(500,500)", "5:move(499,500)", "10:move(499,499)"}));
  EXPECT_EQ(t[19], "95:move(490,493)");  // the last step lands on the target
  EXPECT_EQ(t[20], "end@100");           // and is followed by its sleep too

  sim::input().clear_logs();
  sim::input().fail_cursor_pos(true);  // an unreadable cursor glides from (0, 0)
  // The first of twenty steps towards (200, 100) is (10, 5) when counted from the origin. The
  // third argument is tested for truth, so 1 glides as true does.
  const auto from_origin = run("Mouse.Move(200, 100, 1)").inputs;
  EXPECT_EQ(from_origin.front(), "0:move(10,5)");
}

TEST_F(MouseTest, ClicksPressesAndWheelTurns) {
  struct Case {
    const char* call;
    Inputs want;
  };
  // A single click has no wait, but with a count of 2 each click is followed by 30 ms, the last
  // one too, hence end@60. A count of 0, or one that is no number, still clicks once. An unknown
  // button name falls back to left, whereas a Symbol sends nothing. Presses are not tracked, so a
  // second Down is sent again. One scroll unit is 120, after the fraction is cut: 2.9 gives 240.
  const Case cases[] = {
      {"Mouse.Click()", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click('right', 2)", {"0:Rdown", "0:Rup", "30:Rdown", "30:Rup", "end@60"}},
      {"Mouse.Click('left', 0)", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click('left', 'abc')", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click('left', Symbol())", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click('RIGHT')", {"0:Rdown", "0:Rup", "end@0"}},
      {"Mouse.Click('forward')", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click(null)", {"0:Ldown", "0:Lup", "end@0"}},
      {"Mouse.Click('Middle')", {"0:Mdown", "0:Mup", "end@0"}},
      {"Mouse.Click(Symbol())", {"end@0"}},
      {"Mouse.Down('x2'); Mouse.Up('x2')", {"0:X2down", "0:X2up", "end@0"}},
      {"Mouse.Down('x1'); Mouse.Down('x1'); Mouse.Up('x1')", {"0:X1down", "0:X1down", "0:X1up", "end@0"}},
      {"Mouse.Up()", {"0:Lup", "end@0"}},
      {"Mouse.Scroll(-3)", {"0:wheel(-360)", "end@0"}},
      {"Mouse.Scroll(2.9)", {"0:wheel(240)", "end@0"}},
      {"Mouse.Scroll()", {"0:wheel(0)", "end@0"}},
  };
  for (const auto& c : cases) {
    sim::input().clear_logs();
    EXPECT_EQ(run(c.call).inputs, c.want) << c.call;
  }
}

TEST_F(MouseTest, DragMovesPressesGlidesAndReleases) {
  // The press comes 20 ms after the first move and the glide 20 ms after the press. Its twenty
  // steps of 15 pixels run from 40 to 135. The last step's 5 ms and another 20 ms put the release
  // at 160. With the opening move, the press, the release and the end line that makes 24 entries.
  const auto t = run("Mouse.Drag(100, 200, 400, 200)").inputs;
  ASSERT_EQ(t.size(), 24u);
  EXPECT_EQ((Inputs{t[0], t[1], t[2], t[3]}),
            (Inputs{"0:move(100,200)", "20:Ldown", "40:move(115,200)", "45:move(130,200)"}));
  EXPECT_EQ(t[21], "135:move(400,200)");
  EXPECT_EQ(t[22], "160:Lup");
  EXPECT_EQ(t[23], "end@160");
}

TEST_F(MouseTest, MovesLandOnThePixelAcrossMonitors) {
  // The virtual screen now begins at (-1280, -200) and measures 3200 by 1280, so both axes have an
  // origin other than zero and a negative pixel must survive the scaling there and back.
  sim::screen().add_monitor(-1280, -200, 1280, 1024);
  run("Mouse.Move(-1000, -150)");
  // The cursor moves when the desktop handles the input, not when it is sent, so GetPos has to
  // wait for that.
  sim::desktop().wait_idle();
  EXPECT_EQ(run("const p = Mouse.GetPos(); Object.keys(p).join() + '=' + p.x + ',' + p.y").result, "x,y=-1000,-150");
  run("Mouse.Move(1919, 1079)");
  sim::desktop().wait_idle();
  EXPECT_EQ(run("const q = Mouse.GetPos(); q.x + ',' + q.y").result, "1919,1079");

  // A position that cannot be read comes back as (0, 0), not as an exception.
  sim::input().fail_cursor_pos(true);
  EXPECT_EQ(run("const r = Mouse.GetPos(); r.x + ',' + r.y").result, "0,0");
}

// A stop must end what a method is sending: a count of -1 converts to 4,294,967,295 clicks.
TEST_F(MouseTest, AStopEndsRunawayClicksGlidesAndDrags) {
  const auto clicks = run("Mouse.Click('left', -1)", [&](std::int64_t now, std::size_t) {
    // The third pair went out at 60 and its wait would last until 90; ending at 65 shows that the
    // stop interrupts the wait itself.
    if (now == 65) token_.cancel();
  });
  EXPECT_EQ(clicks.inputs, (Inputs{"0:Ldown", "0:Lup", "30:Ldown", "30:Lup", "60:Ldown", "60:Lup", "end@65"}));

  token_ = runtime::CancellationToken();
  sim::input().clear_logs();
  // Steps of 50 pixels. The third step's sleep would end at 15, so the stop at 12 cuts it short
  // and no fourth move follows.
  const auto glide = run("Mouse.Move(1000, 0, true)", [&](std::int64_t now, std::size_t) {
    if (now == 12) token_.cancel();
  });
  EXPECT_EQ(glide.inputs, (Inputs{"0:move(50,0)", "5:move(100,0)", "10:move(150,0)", "end@12"}));

  token_ = runtime::CancellationToken();
  sim::input().clear_logs();
  // Steps of 10 pixels, with the next one due at 50. The stop at 47 drops the remaining moves and
  // goes straight to the release at the same instant, without the usual pause before it.
  const auto drag = run("Mouse.Drag(0, 0, 200, 0)", [&](std::int64_t now, std::size_t) {
    if (now == 47) token_.cancel();
  });
  // The pressed button is let go, so a stopped drag leaves nothing held.
  EXPECT_EQ(drag.inputs, (Inputs{"0:move(0,0)", "20:Ldown", "40:move(10,0)", "45:move(20,0)", "47:Lup", "end@47"}));

  sim::input().clear_logs();
  // token_ is deliberately not renewed. The opening move is still sent, then the first wait ends
  // at once and the drag returns before pressing, so there is nothing to release either.
  const auto before_press = run("Mouse.Drag(0, 0, 200, 0)");  // already stopped: no press at all
  EXPECT_EQ(before_press.inputs, (Inputs{"0:move(0,0)", "end@0"}));
}

// Registration does not wait, so these tests evaluate on the test's own thread, in one context
// that keeps its variables between calls. They look directly at the callback lists and at the
// global blocks.
class MouseBindingTest : public MouseTest {
 protected:
  std::string js(const std::string& source) { return eval(ctx_.get(), source); }
  // The block state is shared by the whole process, so only this owner's entries are compared.
  std::vector<hooks::MouseBindingBlock> blocks() {
    std::vector<hooks::MouseBindingBlock> out;
    for (const auto& b : hooks::input_block_state().mouse_binding_blocks)
      if (b.owner == kOwner) out.push_back(b);
    return out;
  }
  static std::string entry(const ScriptMouseBinding& b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "0x%04X mods 0x%03X%s%s", b.button_flag, b.modifiers, b.wildcard ? " wildcard" : "",
                  b.block ? " block" : "");
    return std::string(buf) + (b.device_id ? " device '" + *b.device_id + "'" : "");
  }

  // Declared ahead of registry_, so that the callbacks held there are released before their
  // context goes.
  js::Context ctx_;
  // Runs while the fixture is being built and uses token_ from the base and ctx_ from above, both
  // of which are ready by then.
  ScriptCallbacksPtr registry_ = [this] {
    auto r = std::make_shared<ScriptCallbacks>();
    install_mouse(ctx_.get(), token_, kOwner, r);
    return r;
  }();
};

TEST_F(MouseBindingTest, EachRegistrationAppendsItsEntryAndTakesItsBlock) {
  struct Case {
    const char* call;
    const char* list;  // OnButton, OnDown or OnUp
    std::string entry;
    std::optional<hooks::MouseBindingBlock> block;
  };
  // OnButton and OnDown block unless told otherwise, and OnUp does not. The option goes by
  // truthiness, but undefined keeps the default. A device id, even an empty one, rules out
  // blocking whatever the option says, while an id that is no string is ignored. A getter that
  // throws counts as an option not given, so the call still registers.
  const Case cases[] = {
      {"Mouse.OnButton('Shift+LButton', f)", "OnButton", "0x0001 mods 0x002 block", {{kOwner, 0x0001, 0x002, false}}},
      {"Mouse.OnDown('ctrl+RButton', f, {wildcard: 1})",
       "OnDown",
       "0x0004 mods 0x001 wildcard block",
       {{kOwner, 0x0004, 0x001, true}}},
      {"Mouse.OnUp('LButton', f)", "OnUp", "0x0002 mods 0x000", std::nullopt},
      {"Mouse.OnUp('LButton', f, {block: true})", "OnUp", "0x0002 mods 0x000 block", {{kOwner, 0x0002, 0, false}}},
      {"Mouse.OnButton('MButton', f, {deviceId: 'dev-a', block: true})", "OnButton", "0x0010 mods 0x000 device 'dev-a'",
       std::nullopt},
      {"Mouse.OnButton('MButton', f, {deviceId: ''})", "OnButton", "0x0010 mods 0x000 device ''", std::nullopt},
      {"Mouse.OnButton('XButton1', f, {deviceId: 7})",
       "OnButton",
       "0x0040 mods 0x000 block",
       {{kOwner, 0x0040, 0, false}}},
      {"Mouse.OnButton('XButton2', f, {block: 0})", "OnButton", "0x0100 mods 0x000", std::nullopt},
      {"Mouse.OnUp('XButton2', f, {block: 'yes'})", "OnUp", "0x0200 mods 0x000 block", {{kOwner, 0x0200, 0, false}}},
      {"Mouse.OnButton('RButton', f, {block: undefined})",
       "OnButton",
       "0x0004 mods 0x000 block",
       {{kOwner, 0x0004, 0, false}}},
      {"Mouse.OnDown('RButton', f, null)", "OnDown", "0x0004 mods 0x000 block", {{kOwner, 0x0004, 0, false}}},
      {"Mouse.OnDown('RButton', f, {get block() { throw 1; }, get wildcard() { throw 2; }})",
       "OnDown",
       "0x0004 mods 0x000 block",
       {{kOwner, 0x0004, 0, false}}},
      {"Mouse.OnUp('MButton', f, {get deviceId() { throw 3; }, block: true})",
       "OnUp",
       "0x0020 mods 0x000 block",
       {{kOwner, 0x0020, 0, false}}},
  };
  js("var f = () => {};");
  for (const auto& c : cases) {
    hooks::unblock_owner(kOwner);
    *registry_ = ScriptCallbacks{};
    bool started = false;
    registry_->on_first_handler = [&] { started = true; };
    EXPECT_EQ(js(c.call), "undefined") << c.call;
    const std::string list = c.list;
    const auto& entries = list == "OnButton" ? registry_->mouse_button
                          : list == "OnDown" ? registry_->mouse_down
                                             : registry_->mouse_up;
    ASSERT_EQ(entries.size(), 1u) << c.call;
    // With the size check above, this shows that the entry went into the expected list and into no
    // other.
    EXPECT_EQ(registry_->mouse_button.size() + registry_->mouse_down.size() + registry_->mouse_up.size(), 1u);
    EXPECT_EQ(entry(entries[0]), c.entry) << c.call;
    EXPECT_TRUE(JSObjectIsFunction(ctx_.get(), JSValueToObject(ctx_.get(), entries[0].callback.get(), nullptr)));
    // The block must repeat the entry's flag, modifiers and wildcard, or be absent altogether when
    // the entry does not block.
    EXPECT_EQ(blocks(),
              c.block ? std::vector<hooks::MouseBindingBlock>{*c.block} : std::vector<hooks::MouseBindingBlock>{})
        << c.call;
    EXPECT_TRUE(started) << c.call << ": the event flow is not started";
  }
}

TEST_F(MouseBindingTest, TwinRegistrationsFireTwiceButHoldOneBlock) {
  // The callback is kept as given, whether it is a number, a string or missing. The OnDown call
  // has the same button flag and no modifiers, so it shares the block of the two OnButton calls,
  // and one block serves all three.
  js("Mouse.OnButton('LButton', 1); Mouse.OnButton('LButton', 'not callable'); Mouse.OnDown('LButton')");
  ASSERT_EQ(registry_->mouse_button.size(), 2u);
  EXPECT_TRUE(JSValueIsNumber(ctx_.get(), registry_->mouse_button[0].callback.get()));
  EXPECT_EQ(registry_->mouse_down.size(), 1u);
  EXPECT_TRUE(JSValueIsUndefined(ctx_.get(), registry_->mouse_down[0].callback.get()));
  EXPECT_EQ(blocks().size(), 1u);
}

TEST_F(MouseBindingTest, ABadComboThrowsAndRegistersNothing) {
  const std::string tail = ". Use LButton, RButton, MButton, XButton1, or XButton2.";
  struct Case {
    const char* call;
    std::string thrown;
  };
  // Messages of the combo parser arrive as plain Error objects. A Symbol fails earlier, when it is
  // turned into text, and so gives the TypeError that JavaScript itself uses.
  const Case cases[] = {
      {"Mouse.OnDown()", "threw: Error: Unknown mouse button: undefined" + tail},
      {"Mouse.OnButton('Fn+LButton', f)", "threw: Error: Unknown modifier: Fn"},
      {"Mouse.OnUp('  ', f)", "threw: Error: Empty mouse combo"},
      {"Mouse.OnButton('Shift+', f, {block: true})", "threw: Error: Unknown mouse button: " + tail},
      {"try { Mouse.OnButton(Symbol('s'), f) } catch (e) { e instanceof TypeError }", "true"},
      {"try { Mouse.OnDown('Button6') } catch (e) { String(e instanceof Error) + ' ' + e.constructor.name }",
       "true Error"},
  };
  js("var f = () => {};");
  // Set up before the calls so that it would catch a module warning logged on the way to the
  // error.
  log::CaptureSink sink;
  bool started = false;
  registry_->on_first_handler = [&] { started = true; };
  for (const auto& c : cases) EXPECT_EQ(js(c.call), c.thrown) << c.call;
  // A rejected combo must leave no trace: no list entry, no block, no call of on_first_handler and
  // no log line.
  EXPECT_TRUE(registry_->mouse_button.empty() && registry_->mouse_down.empty() && registry_->mouse_up.empty());
  EXPECT_TRUE(blocks().empty());
  EXPECT_FALSE(started);
  EXPECT_TRUE(sink.matching("[Mouse.").empty());
}

TEST_F(MouseBindingTest, ADeprecatedAliasWarnsAndStillRegisters) {
  log::CaptureSink sink;
  // Mouse4 and MOUSE5 are alternative names too, but they are not deprecated: five registrations
  // yield three warnings. Each warning names the method called and quotes the combo in the
  // spelling the script used.
  js("Mouse.OnButton('Ctrl+LeftClick', () => {}); Mouse.OnDown('rightclick'); Mouse.OnUp('MiddleClick');"
     "Mouse.OnButton('Mouse4'); Mouse.OnButton('MOUSE5')");
  std::vector<std::string> lines;
  for (const auto& r : sink.records()) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_EQ(r.target, "vornic::scripting::api::mouse");
    lines.push_back(r.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Mouse.OnButton] deprecated button alias in combo \"Ctrl+LeftClick\". Use LButton, "
                       "RButton, or MButton instead.",
                       "[Mouse.OnDown] deprecated button alias in combo \"rightclick\". Use LButton, RButton, or "
                       "MButton instead.",
                       "[Mouse.OnUp] deprecated button alias in combo \"MiddleClick\". Use LButton, RButton, or "
                       "MButton instead.",
                   }));
  // The two side-button calls went through OnButton as well, which makes three entries there. The
  // old names register with the same flags and default blocking as the current ones.
  ASSERT_EQ(registry_->mouse_button.size(), 3u);
  EXPECT_EQ(entry(registry_->mouse_button[0]), "0x0001 mods 0x001 block");
  EXPECT_EQ(entry(registry_->mouse_down[0]), "0x0004 mods 0x000 block");
  EXPECT_EQ(entry(registry_->mouse_up[0]), "0x0020 mods 0x000");
}

TEST_F(MouseBindingTest, RawHandlersAreKeptAsGiven) {
  bool started = false;
  registry_->on_first_handler = [&] { started = true; };
  // Even a missing handler is stored, as undefined, and starts the event flow; the argument is not
  // checked at registration.
  EXPECT_EQ(js("Mouse.OnRawEvent()"), "undefined");
  EXPECT_TRUE(started);
  ASSERT_EQ(registry_->mouse_raw.size(), 1u);
  EXPECT_TRUE(JSValueIsUndefined(ctx_.get(), registry_->mouse_raw[0].get()));
  // Pins both the set of methods and their order on the global object.
  EXPECT_EQ(js("Object.keys(Mouse).join()"), "GetPos,Move,Click,Down,Up,Drag,Scroll,OnRawEvent,OnButton,OnDown,OnUp");
}

TEST(MouseDocs, TheFixedDeclarationsStandForTheModule) {
  const ApiModuleDoc doc = mouse_docs();
  EXPECT_EQ(doc.name, "Mouse");
  ASSERT_TRUE(doc.raw_declarations);
  const std::string& text = *doc.raw_declarations;
  std::vector<std::size_t> at;
  for (const char* part : {"type MouseButtonName", "type MouseButtonCombo", "type MouseClickButton",
                           "interface MousePosition", "interface RawMouseEvent", "interface MouseButtonOptions",
                           "interface MouseUpOptions", "interface MouseAPI", "declare const Mouse: MouseAPI;"}) {
    at.push_back(text.find(part));
    EXPECT_NE(at.back(), std::string::npos) << part;
  }
  // The positions were gathered in the order of the list, so ascending values mean the
  // declarations stand in that order in the text.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_TRUE(text.ends_with("declare const Mouse: MouseAPI;"));
  const std::string rendered = render_api_declarations({doc});
  // The fixed text is emitted as it is, followed by a blank line. The methods listed in the doc
  // add no declarations of their own to the output.
  EXPECT_EQ(rendered, text + "\n\n");
  std::vector<std::string> names;
  for (const auto& m : doc.methods) names.push_back(m.name);
  // The same names in the same order as the keys of the installed object, so a method added to the
  // module needs an entry in both tests.
  EXPECT_EQ(names, (std::vector<std::string>{"GetPos", "Move", "Click", "Down", "Up", "Drag", "Scroll", "OnRawEvent",
                                             "OnButton", "OnDown", "OnUp"}));
}

}  // namespace
}  // namespace vornic::scripting::api
