// Input synthesis through the simulated desktop's input stream.
#include "hooks/input_synthesis.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "hooks/key_layout.h"
#include "platform/sim/desktop.h"
#include "records/key_combo.h"
#include "runtime/clock.h"
#include "shell/log.h"
#include "support/fixture/release_keys.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;
using platform::InputRecord;
using records::KeyCombo;
using records::MouseEventData;

// Calls the key, mouse and key-combo senders and compares what reached the simulated SendInput
// with expected records. The fixture resets the global simulated desktop around each test,
// batches() fetches the send log, and keys_of() reduces a keyboard batch to comparable triples.
// Order matters within a batch and between batches, so most expectations are whole ordered lists.
// The last two tests also install a virtual clock, which lets them observe the pauses inside
// KeyCombo::press without real waiting.
class InputSynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  // Input still passing through the desktop has to finish first, or it would run into the state
  // that reset() is clearing.
  void TearDown() override {
    sim::desktop().wait_idle();
    sim::reset();
  }

  // Returned by value: a log taken earlier does not grow, so tests call this again after sending
  // more.
  static std::vector<sim::SendInputBatch> batches() { return sim::desktop().input().send_input_log(); }

  // A key transition as a batch holds it: (vk, scan, KEYEVENTF_* flags).
  struct Key {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint32_t flags;
    bool operator==(const Key&) const = default;
  };
  // Also checks the record type and the zero time stamp, so callers need not. The extra-info
  // marker is not part of Key and has its own test.
  static std::vector<Key> keys_of(const sim::SendInputBatch& batch) {
    std::vector<Key> out;
    for (const InputRecord& r : batch.inputs) {
      EXPECT_EQ(r.type, platform::INPUT_KEYBOARD);
      EXPECT_EQ(r.ki.time, 0u);
      out.push_back({r.ki.vk, r.ki.scan, r.ki.flags});
    }
    return out;
  }
};

constexpr std::uint32_t UP = platform::KEYEVENTF_KEYUP;
constexpr std::uint32_t EXT = platform::KEYEVENTF_EXTENDEDKEY;

TEST_F(InputSynthesisTest, KeyInputsBecomeOneBatch) {
  send_key_inputs({});
  EXPECT_TRUE(batches().empty());  // nothing sent for an empty list

  // KeyInput lists the scan code first and the virtual key second, while Key below has them the
  // other way round. Bit 0x01 of the flags becomes EXT and bit 0x80 becomes UP, so 0x81 yields EXT
  // | UP, while 0x02 and 0x04 yield 0. Scan code 0x12345 is cut to 0x2345.
  const std::vector<KeyInput> inputs = {
      {0x1E, 0x41, 0x00},                         // press
      {0x48, 0x26, 0x81},                         // extended release
      {0x1E, 0x41, 0x02},                         // other bits are not read: a press
      {0x1E, 0x41, 0x04}, {0x12345, 0x41, 0x80},  // a scan code above 0xFFFF keeps its low 16 bits
  };
  send_key_inputs(inputs);
  auto log = batches();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(keys_of(log[0]),
            (std::vector<Key>{
                {0x41, 0x1E, 0}, {0x26, 0x48, EXT | UP}, {0x41, 0x1E, 0}, {0x41, 0x1E, 0}, {0x41, 0x2345, UP}}));
}

TEST_F(InputSynthesisTest, EverySynthesisedRecordCarriesTheMarker) {
  send_key_inputs(std::vector<KeyInput>{{0x1E, 0x41, 0}, {0x1E, 0x41, 0x80}});
  send_mouse_input({0x001, 0, 0, 0, 0, std::nullopt});
  // 0x140 is button 4 down (0x040) plus button 5 down (0x100). Each needs its own button number in
  // mouseData, so one record cannot hold both.
  send_mouse_input({0x140, 120, 0, 0, 0, std::nullopt});  // split into two records
  auto combo = parse_key_combo("Ctrl+Alt+Delete");
  ASSERT_TRUE(combo.ok());
  combo->hold();
  combo->release();
  combo->press(0);
  ASSERT_TRUE(sim::desktop().wait_idle());

  std::size_t records = 0;
  for (const auto& batch : batches()) {
    for (const InputRecord& r : batch.inputs) {
      EXPECT_EQ(r.extra_info(), OWN_INPUT_MARKER);
      ++records;
    }
  }
  // In sending order: two key records, one left down, two X-button records, three keys held, three
  // released, and six for press: two modifiers down, Delete down and up, two modifiers up.
  EXPECT_EQ(records, 2u + 1u + 2u + 3u + 3u + 6u);
  // And the hooks see them come back with it.
  std::size_t seen = 0;
  for (const auto& e : sim::desktop().input().processed()) {
    EXPECT_TRUE(e.injected);
    // Only the member that belongs to the event's kind is meaningful, so the kind picks which
    // marker to read.
    EXPECT_EQ(e.kind == sim::EventKind::Key ? e.key.extra_info : e.mouse.extra_info, OWN_INPUT_MARKER);
    ++seen;
  }
  // Without this, an empty processed list would let the loop above pass without checking anything.
  EXPECT_GT(seen, 0u);
  // The left button and both X buttons went down above with no matching up; these are their
  // virtual-key codes.
  release_keys({0x01, 0x05, 0x06});
}

TEST_F(InputSynthesisTest, FailedBatchIsLogged) {
  log::CaptureSink logs;
  // Both sends below fail under this limit, one for keys and one for the mouse, so each message
  // format is seen once.
  sim::desktop().input().limit_send_input(0, 2);
  send_key_inputs(std::vector<KeyInput>{{0x1E, 0x41, 0}, {0x1E, 0x41, 0x80}});
  send_mouse_input({0x400, -120, 0, 0, 0, std::nullopt});
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "vornic::hooks::input_manager");
  EXPECT_EQ(records[0].message, "SendInput batch failed (2 events)");
  EXPECT_EQ(records[1].target, "vornic::hooks::input_manager");
  // The message shows the translated SendInput flag, not the event's own: wheel flag 0x400 goes
  // out as 0x800.
  EXPECT_EQ(records[1].message, "SendInput failed for mouse event flags=0x800");

  // A partial insertion is not reported, and nothing is retried.
  logs.clear();
  sim::desktop().input().limit_send_input(1, 1);
  send_key_inputs(std::vector<KeyInput>{{0x1E, 0x41, 0}, {0x1E, 0x41, 0x80}});
  EXPECT_TRUE(logs.records().empty());
  // Failed calls are in the send log too: two from the first half plus this partial one make
  // three. A retry would raise the count.
  EXPECT_EQ(batches().size(), 3u);
  // Only the first of the two events went in, so A was pressed but its release was dropped.
  release_keys({0x41});
}

struct MouseCase {
  const char* name;
  // Initialised in the order button and wheel flags, wheel delta, movement flags, x, y, device.
  MouseEventData event;
  // (dwFlags, mouseData) of each record sent, in order; the first carries dx/dy.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
};

TEST_F(InputSynthesisTest, MouseFlagMapping) {
  // mouseData is unsigned, so a negative wheel delta is stored as its two's complement: -120
  // becomes 0xFFFFFF88.
  auto neg = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  // The move flag 0x0001 is set when no button or wheel flag is present, or when the movement is
  // absolute. The last row traces both rules: left down 0x0002, button 5 down 0x0080, move 0x0001
  // and absolute 0x8000 add up to 0x8083 with button number 2, and the wheel follows in a second
  // record because mouseData is taken.
  const std::vector<MouseCase> cases = {
      {"pure relative move", {0, 0, 0, 5, -7, std::nullopt}, {{0x0001, 0}}},
      {"absolute move", {0, 0, 1, 100, 200, std::nullopt}, {{0x8001, 0}}},
      {"absolute on the virtual desktop", {0, 0, 3, 1, 2, std::nullopt}, {{0xC001, 0}}},
      {"left down, relative: no move", {0x001, 0, 0, 9, 9, std::nullopt}, {{0x0002, 0}}},
      {"left up", {0x002, 0, 0, 0, 0, std::nullopt}, {{0x0004, 0}}},
      {"right down and up", {0x00C, 0, 0, 0, 0, std::nullopt}, {{0x0018, 0}}},
      {"middle down and up", {0x030, 0, 0, 0, 0, std::nullopt}, {{0x0060, 0}}},
      {"button 4 down", {0x040, 0, 0, 0, 0, std::nullopt}, {{0x0080, 1}}},
      {"button 4 up", {0x080, 0, 0, 0, 0, std::nullopt}, {{0x0100, 1}}},
      {"button 5 down", {0x100, 0, 0, 0, 0, std::nullopt}, {{0x0080, 2}}},
      {"button 5 up", {0x200, 0, 0, 0, 0, std::nullopt}, {{0x0100, 2}}},
      {"left down and button 5 down", {0x101, 0, 0, 0, 0, std::nullopt}, {{0x0082, 2}}},
      {"wheel down", {0x400, -120, 0, 0, 0, std::nullopt}, {{0x0800, neg(-120)}}},
      {"horizontal wheel", {0x800, 240, 0, 0, 0, std::nullopt}, {{0x1000, 240}}},
      {"button with absolute flags moves", {0x001, 0, 1, 10, 20, std::nullopt}, {{0x8003, 0}}},
      // The X-button number and the wheel delta share one field: each gets its own record.
      {"both X buttons", {0x240, 0, 0, 0, 0, std::nullopt}, {{0x0080, 1}, {0x0100, 2}}},
      {"X button and wheel", {0x440, 120, 0, 0, 0, std::nullopt}, {{0x0080, 1}, {0x0800, 120}}},
      {"left, button 5 and wheel, moving", {0x501, -120, 1, 3, 4, std::nullopt}, {{0x8083, 2}, {0x0800, neg(-120)}}},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case so that the size check below counts this case's call alone.
    sim::desktop().input().clear_logs();
    send_mouse_input(c.event);
    auto log = batches();
    ASSERT_EQ(log.size(), 1u);  // always one call
    ASSERT_EQ(log[0].inputs.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const InputRecord& r = log[0].inputs[i];
      EXPECT_EQ(r.type, platform::INPUT_MOUSE);
      EXPECT_EQ(r.mi.flags, c.records[i].first) << i;
      EXPECT_EQ(r.mi.mouse_data, c.records[i].second) << i;
      EXPECT_EQ(r.mi.time, 0u);
      // The coordinates are copied even when the move flag is absent, as in the relative left-down
      // row with 9, 9.
      if (i == 0) {
        EXPECT_EQ(r.mi.dx, c.event.x);
        EXPECT_EQ(r.mi.dy, c.event.y);
      }
    }
    ASSERT_TRUE(sim::desktop().wait_idle());
  }
  release_keys({0x01, 0x05, 0x06});
}

TEST_F(InputSynthesisTest, ModifierKeyList) {
  using L = std::vector<ModifierKey>;
  // Each entry is a virtual key and its extended flag, in the fixed order Ctrl, Shift, Alt, Win. A
  // generic bit (0x001 to 0x008) resolves to the left key unless only the right bit is set beside
  // it: 0x808 is Win plus right Win and gives 92. Right Shift is the one right-hand key that is
  // not extended, and bits above 0xFFF are ignored.
  const std::vector<std::pair<std::uint16_t, L>> cases = {
      {0x000, {}},
      {0xFFF, {{162, false}, {160, false}, {164, false}, {91, true}}},
      {0x00F, {{162, false}, {160, false}, {164, false}, {91, true}}},
      {0xAA0, {{163, true}, {161, false}, {165, true}, {92, true}}},
      {0x030, {{162, false}}},  // both sides: the left one alone
      {0x808, {{92, true}}},
      {0xF000, {}},
  };
  for (const auto& [mask, list] : cases) EXPECT_EQ(modifier_key_list(mask), list) << mask;
}

TEST_F(InputSynthesisTest, HoldAndReleaseBatches) {
  auto combo = parse_key_combo("Ctrl+Shift+A");
  ASSERT_TRUE(combo.ok());
  combo->hold();
  combo->release();
  auto log = batches();
  ASSERT_EQ(log.size(), 2u);
  // Modifiers go down before the key and come up after it in reverse order, so the key is
  // surrounded by its modifiers throughout.
  EXPECT_EQ(keys_of(log[0]), (std::vector<Key>{{162, 0x1D, 0}, {160, 0x2A, 0}, {0x41, 0x1E, 0}}));
  EXPECT_EQ(keys_of(log[1]), (std::vector<Key>{{0x41, 0x1E, UP}, {160, 0x2A, UP}, {162, 0x1D, UP}}));

  // Extended modifiers and keys carry the extended flag, also on release.
  sim::desktop().input().clear_logs();
  // 0x2A8 is 0x200 + 0x080 + 0x020 + 0x008. The last is the generic Win bit, which is why the left
  // Win key 91 appears below.
  const KeyCombo right{0x2A8, 38, 0x48, true};  // RCtrl+RShift+RAlt+Win+Up
  right.hold();
  right.release();
  log = batches();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(keys_of(log[0]),
            (std::vector<Key>{{163, 0x1D, EXT}, {161, 0x36, 0}, {165, 0x38, EXT}, {91, 0x5B, EXT}, {38, 0x48, EXT}}));
  EXPECT_EQ(
      keys_of(log[1]),
      (std::vector<Key>{
          {38, 0x48, EXT | UP}, {91, 0x5B, EXT | UP}, {165, 0x38, EXT | UP}, {161, 0x36, UP}, {163, 0x1D, EXT | UP}}));
}

TEST_F(InputSynthesisTest, PressWithoutModifiersDoesNotSleep) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  const KeyCombo f5{0, 116, 0x3F, false};
  f5.press(5);  // would block forever on the virtual clock if it slept
  auto log = batches();
  // Key down and key up share a single batch, as there is no modifier to settle between them.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(keys_of(log[0]), (std::vector<Key>{{116, 0x3F, 0}, {116, 0x3F, UP}}));
}

TEST_F(InputSynthesisTest, PressWithModifiersSettlesTwice) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  auto combo = parse_key_combo("Ctrl+Alt+Delete");
  ASSERT_TRUE(combo.ok());

  // press() blocks in its sleeps until the clock moves, so it needs its own thread while this one
  // advances the time.
  std::thread presser([&] { combo->press(5); });
  // Once the presser is asleep, its first batch has already been sent, so the log can be read
  // without racing it.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(batches().size(), 1u);  // modifiers down, then the first settle
  clock->advance(std::chrono::milliseconds(4));
  // 4 of the 5 ms have passed; the next 1 ms completes the pause.
  EXPECT_EQ(clock->sleepers(), 1u);  // still settling
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the second settle, after the key
  EXPECT_EQ(batches().size(), 2u);
  clock->advance(std::chrono::milliseconds(5));
  // The modifier release is sent after the second pause, so the third batch is certain to be
  // logged only once the thread has ended.
  presser.join();

  auto log = batches();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(keys_of(log[0]), (std::vector<Key>{{162, 0x1D, 0}, {164, 0x38, 0}}));
  EXPECT_EQ(keys_of(log[1]), (std::vector<Key>{{46, 0x53, EXT}, {46, 0x53, EXT | UP}}));
  EXPECT_EQ(keys_of(log[2]), (std::vector<Key>{{164, 0x38, UP}, {162, 0x1D, UP}}));
}

}  // namespace
}  // namespace vornic::hooks
