// The profile commands: the refresh of the active and default copies, the blocks each
// leaves behind, and the active profile's reply in declared member order.
#include "commands/profiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "context/context.h"
#include "hooks/input_blocker.h"
#include "lib.h"
#include "platform/input.h"
#include "shell/headless/harness.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using records::Mapping;
using records::Profile;
using records::Uuid;

// Only the last byte is set: id(1) prints as 00000000-0000-0000-0000-000000000001, the text the
// reply test looks for.
Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// Callers give each key as virtual key, then scan code, but KeyEventData starts with the scan
// code, so the two are swapped here. An empty list gives a chord without keys.
Mapping key_mapping(std::vector<std::pair<std::uint16_t, std::uint32_t>> keys, bool block) {
  Mapping m;
  std::vector<records::KeyEventData> events;
  for (auto [vk, scan] : keys) events.push_back({scan, vk, 0, 0, std::nullopt});
  m.key.trigger.data = std::move(events);
  m.block_input = block;
  m.resource_type = "Macro";
  return m;
}

Mapping mouse_mapping(std::uint32_t button_flags, bool block) {
  Mapping m;
  records::MouseEventData mouse;
  mouse.button_flags = button_flags;
  m.key.trigger.data = mouse;
  m.block_input = block;
  return m;
}

// Asks for blocking although its trigger yields no block, which shows that block_input alone is
// not enough.
Mapping hid_mapping() {
  Mapping m;
  m.key.trigger.data = records::HidTriggerData{};
  m.block_input = true;
  return m;
}

// The number decides both id and name, so two calls with the same number and different mappings
// give an old and a new version of one profile.
Profile profile(std::uint8_t n, std::vector<Mapping> mappings = {}) {
  return Profile{id(n), "P" + std::to_string(n), std::nullopt, std::move(mappings)};
}

records::ProfileMap map_of(std::vector<Profile> profiles) {
  records::ProfileMap map;
  for (auto& p : profiles) map.emplace(p.id, p);
  return map;
}

// Records every rebuild of the "profile" blocks.
class ProfilesTest : public ::testing::Test {
 protected:
  // The sink takes the place of the real input blocker, so these tests see what each rebuild would
  // have asked for. It locks because a rebuild may run on another thread.
  ProfilesTest() {
    set_profile_block_sink([this](const ProfileBlocks& b) {
      std::lock_guard lock(mutex_);
      rebuilds_.push_back(b);
    });
  }
  // The sink captures this fixture, so it has to be unset before the members it writes to are
  // destroyed.
  ~ProfilesTest() override { set_profile_block_sink(nullptr); }

  // Returns a copy made under the lock, so a caller can compare it without holding the mutex.
  std::vector<ProfileBlocks> rebuilds() {
    std::lock_guard lock(mutex_);
    return rebuilds_;
  }
  // The state holds the active profile as a shared pointer to a const profile. Copying it into an
  // optional lets the tests compare content instead of addresses, with null becoming nullopt.
  std::optional<Profile> active() {
    auto snapshot = *read_or_recover(state_.active_profile, "active_profile");
    return snapshot ? std::optional<Profile>(*snapshot) : std::nullopt;
  }
  // Unlike the active profile, the default is held by value in an optional, so no pointer has to
  // be unwrapped.
  std::optional<Profile> fallback() { return *read_or_recover(state_.default_profile, "default_profile"); }
  void set_active(std::optional<Profile> p) {
    *write_or_recover(state_.active_profile, "active_profile") = p ? std::make_shared<const Profile>(*p) : nullptr;
  }
  void set_fallback(std::optional<Profile> p) { *write_or_recover(state_.default_profile, "default_profile") = p; }

  state::AppState state_;
  std::mutex mutex_;
  std::vector<ProfileBlocks> rebuilds_;
};

// What the sink receives when there is nothing to block: no keys and no mouse messages.
const ProfileBlocks kNone{};
ProfileBlocks keys_only(std::vector<ProfileBlocks::Key> keys) { return {std::move(keys), {}}; }

// Only the first key of a chord is blocked, so Ctrl+C holds back Ctrl and leaves C alone. Mappings
// that do not block, HID triggers and empty chords add nothing.
TEST(ProfileBlocksTest, FirstChordKeyAndMouseMessagesOfBlockingMappingsInListOrder) {
  Profile p = profile(1, {key_mapping({{0x11, 0x1D}, {0x43, 0x2E}}, true),  // Ctrl+C: only Ctrl
                          key_mapping({{0x41, 0x1E}}, false),               // not blocking
                          mouse_mapping(0x004, true),                       // right button
                          hid_mapping(),                                    // cannot be held back
                          key_mapping({}, true),                            // empty chord
                          mouse_mapping(0x400, true)});                     // wheel
  // The right button gives two messages, down and up, while the wheel gives one. They stand in the
  // order of the mappings.
  ProfileBlocks expected{{{0x11, 0x1D}}, {platform::WM_RBUTTONDOWN, platform::WM_RBUTTONUP, platform::WM_MOUSEWHEEL}};
  EXPECT_EQ(profile_blocks(&p), expected);
  EXPECT_EQ(profile_blocks(nullptr), kNone);
}

// A null profile still reaches the sink with an empty set. If the call were skipped, the blocks of
// the previous profile would stay in force.
TEST_F(ProfilesTest, SyncWithoutProfileStillClearsTheOwner) {
  sync_profile_blocks(nullptr);
  EXPECT_EQ(rebuilds(), std::vector<ProfileBlocks>{kNone});
}

// The active and default profiles are copies beside the map. An update replaces a copy when the
// map has its id and otherwise keeps the old one, so a profile in use survives its removal from
// the map.
TEST_F(ProfilesTest, UpdateRefreshesCopiesByIdOrKeepsThemWhenGoneOrEmpty) {
  Profile old_active = profile(1, {key_mapping({{0x41, 0x1E}}, true)});
  Profile old_default = profile(2);
  struct Case {
    const char* name;
    records::ProfileMap update;
    std::optional<Profile> active_after;
    std::optional<Profile> default_after;
  };
  // Same id as the old active profile but another key, so the expected blocks move from 0x41 to
  // 0x42.
  Profile new_active = profile(1, {key_mapping({{0x42, 0x30}}, true)});
  Profile new_default = profile(2, {key_mapping({{0x43, 0x2E}}, true)});
  const Case cases[] = {
      {"empty map", {}, old_active, old_default},
      {"ids dropped", map_of({profile(3)}), old_active, old_default},
      {"same ids, new content", map_of({new_active, new_default}), new_active, new_default},
  };
  for (const auto& c : cases) {
    // Both copies are written straight into the state, which triggers no rebuild, so the one
    // recorded below comes from update_profiles.
    set_active(old_active);
    set_fallback(old_default);
    rebuilds_.clear();
    ASSERT_TRUE(update_profiles(c.update, state_)) << c.name;
    EXPECT_EQ(active(), c.active_after) << c.name;
    EXPECT_EQ(fallback(), c.default_after) << c.name;
    // The map is replaced as a whole even where the copies are kept: after "ids dropped" it holds
    // only profile 3.
    EXPECT_EQ(read_or_recover(state_.profiles, "profiles")->size(), c.update.size()) << c.name;
    // The blocks follow the active copy, whatever became of its map entry.
    EXPECT_EQ(rebuilds(), std::vector<ProfileBlocks>{profile_blocks(c.active_after ? &*c.active_after : nullptr)})
        << c.name;
  }
}

// Profile 1 is in the map and has a blocking key, but being in the map does not make it active, so
// its key must not be blocked.
TEST_F(ProfilesTest, UpdateWithNoActiveProfileRemovesTheProfileBlocks) {
  ASSERT_TRUE(update_profiles(map_of({profile(1, {key_mapping({{0x41, 0x1E}}, true)})}), state_));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(rebuilds(), std::vector<ProfileBlocks>{kNone});
}

// With nothing active, the blocks come from the default profile, so changing the default has to
// rebuild them. With one active, the blocks belong to that profile and the sink must not be called
// at all.
TEST_F(ProfilesTest, SetDefaultChoosesByIdAndRebuildsOnlyWhenNothingIsActive) {
  Profile known = profile(1, {key_mapping({{0x41, 0x1E}}, true)});
  // Fills the map that ids are looked up in. This push also causes a rebuild, which the clear
  // inside the loop discards.
  ASSERT_TRUE(update_profiles(map_of({known}), state_));
  struct Case {
    const char* name;
    std::optional<Uuid> id;
    bool active;
    std::optional<Profile> default_after;
    std::vector<ProfileBlocks> rebuilds;
  };
  const Case cases[] = {
      {"known, none active", id(1), false, known, {keys_only({{0x41, 0x1E}})}},
      {"unknown id clears", id(9), false, std::nullopt, {kNone}},
      {"null clears", std::nullopt, false, std::nullopt, {kNone}},
      {"known, one active: blocks untouched", id(1), true, known, {}},
      {"null, one active: blocks untouched", std::nullopt, true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Profile 7 is neither in the map nor expected by a case, so a default left unchanged would
    // fail the check.
    set_fallback(profile(7));
    // Profile 5 is not in the map either. It only has to be active, and having no mappings it
    // would show up as an unwanted empty rebuild.
    set_active(c.active ? std::optional<Profile>(profile(5)) : std::nullopt);
    rebuilds_.clear();
    ASSERT_TRUE(set_default_profile(c.id, state_)) << c.name;
    EXPECT_EQ(fallback(), c.default_after) << c.name;
    EXPECT_EQ(rebuilds(), c.rebuilds) << c.name;
  }
}

// No push has been made, so even the id of the current default is not found, and the default is
// cleared instead of kept.
TEST_F(ProfilesTest, SetDefaultOnAnEmptyMapClears) {
  set_fallback(profile(1));
  ASSERT_TRUE(set_default_profile(id(1), state_));
  EXPECT_EQ(fallback(), std::nullopt);
}

TEST_F(ProfilesTest, ConcurrentRebuildsNeverInterleave) {
  // Each rebuild reaches the blocker whole: a sink that sees two at once fails the test.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Replaces the recording sink of the fixture. It refers to locals of this test, which is sound
  // only because both threads are joined before the test returns.
  set_profile_block_sink([&](const ProfileBlocks&) {
    // fetch_add returns the count from before, so anything but 0 means another rebuild is already
    // inside. The yield then gives the other thread a chance to enter.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  Profile a = profile(1, {key_mapping({{0x41, 0x1E}}, true)});
  Profile b = profile(2, {key_mapping({{0x42, 0x30}}, true)});
  auto run = [](const Profile& p) {
    for (int i = 0; i < 500; ++i) sync_profile_blocks(&p);
  };
  // std::thread copies a and b, so each thread passes a pointer to its own profile, valid for all
  // 500 rounds.
  std::thread t1(run, a), t2(run, b);
  t1.join();
  t2.join();
  EXPECT_FALSE(overlapped);
}

// Runs without a recording sink, so the rebuilds reach the input blocker itself, where several
// owners can block the same key.
TEST(ProfileBlockerTest, RebuildReplacesOnlyTheProfileOwnersBlocks) {
  hooks::init_input_blocker();
  hooks::shutdown_input_blocker();
  // The same key that the first profile blocks, so it has two owners for a time and must stay
  // blocked when "profile" lets go of it.
  hooks::block_key_for_owner("manual", 0x41, 0x1E);
  const Profile first = profile(1, {key_mapping({{0x41, 0x1E}}, true), mouse_mapping(0x001, true)});
  const Profile second = profile(2, {key_mapping({{0x42, 0x30}}, true)});
  sync_profile_blocks(&first);
  // Going from the first profile to the second must drop the claim on 0x41 and the mouse blocks,
  // then add 0x42.
  sync_profile_blocks(&second);
  auto blocks = hooks::input_block_state();
  // Indexing a missing key inserts an empty owner set into this local copy, so a lost block fails
  // the comparison instead of throwing.
  EXPECT_EQ(blocks.key_blocks[hooks::key_block_id(0x41, 0x1E)], std::set<std::string>{"manual"});
  EXPECT_EQ(blocks.key_blocks[hooks::key_block_id(0x42, 0x30)], std::set<std::string>{"profile"});
  EXPECT_TRUE(blocks.mouse_message_blocks.empty());
  sync_profile_blocks(nullptr);
  // The one key left is the "manual" one: clearing the profile blocks also removes the entry of a
  // key that has no owner any more.
  EXPECT_EQ(hooks::input_block_state().key_blocks.size(), 1u);
  hooks::shutdown_input_blocker();
}

class ActiveProfileReplyTest : public ::testing::Test {
 protected:
  // Uses the real builder, so the calls below pass through the registered commands with their
  // argument names and reply text.
  ActiveProfileReplyTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  shell::Reply call(const std::string& name, shell::Json payload = shell::Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
  shell::headless::Harness harness_;
};

// Compares the reply as text, because a parsed JSON object sorts its members and would hide their
// order.
TEST_F(ActiveProfileReplyTest, NullAtStartThenTheProfileInDeclaredOrder) {
  auto first = call("get_active_profile");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value_text(), "null");

  Profile p = profile(1);
  p.name = "Zed";
  *write_or_recover(harness_.app().state<state::AppState>().active_profile, "active_profile") =
      std::make_shared<const Profile>(p);
  auto reply = call("get_active_profile");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value_text(), records::to_text(p));
  // Declared order (id, name, ...), not the sorted order of a JSON object.
  EXPECT_EQ(reply.value_text().rfind("{\"id\":\"00000000-0000-0000-0000-000000000001\",\"name\":\"Zed\"", 0), 0u)
      << reply.value_text();
  EXPECT_EQ(reply.value["name"], "Zed");
}

// After sign-in no foreground change may come for a while: the push itself makes the
// default profile active, and a later push leaves a chosen profile alone.
TEST_F(ActiveProfileReplyTest, APushWithNothingActiveMakesTheDefaultActive) {
  const std::string global = "0000beef-0000-4000-8000-000000000000";
  const std::string other = "0000cafe-0000-4000-8000-000000000000";
  const auto profiles =
      shell::Json::parse(R"({"profiles":{")" + global + R"(":{"id":")" + global +
                         R"(","name":"Default","file_path":null,"mappings":[]},")" + other + R"(":{"id":")" + other +
                         R"(","name":"Other","file_path":null,"mappings":[]}}})");
  // Drops the events from before the push, so those collected below belong to it.
  harness_.backend().clear_events();
  EXPECT_TRUE(call("update_profiles", profiles).ok);
  EXPECT_TRUE(call("set_default_profile", {{"profileId", global}}).ok);
  EXPECT_EQ(call("get_active_profile").value["name"], "Default");
  // The event may arrive after the reply to the command, so wait for it before collecting.
  ASSERT_TRUE(harness_.backend().wait_for_event("active-profile-changed"));
  std::vector<std::string> seen;
  for (const auto& e : harness_.backend().events())
    if (e.event == "active-profile-changed") seen.push_back(e.payload);
  // Exactly one event for the two commands, and it carries only the id and name, not the mappings.
  EXPECT_EQ(seen, std::vector<std::string>{R"({"id":")" + global + R"(","name":"Default"})"});

  harness_.backend().clear_events();
  // The default changes to the other profile, but "Default" is already active and must stay so,
  // without an event.
  EXPECT_TRUE(call("set_default_profile", {{"profileId", other}}).ok);
  EXPECT_EQ(call("get_active_profile").value["name"], "Default");
  for (const auto& e : harness_.backend().events()) EXPECT_NE(e.event, "active-profile-changed");
}

TEST_F(ActiveProfileReplyTest, CommandsAnswerNull) {
  EXPECT_EQ(call("update_profiles", {{"profiles", shell::Json::object()}}), shell::Reply::success(nullptr));
  EXPECT_EQ(call("set_default_profile", {{"profileId", nullptr}}), shell::Reply::success(nullptr));
  // Leaving out profileId counts as null and is not refused as a missing argument.
  EXPECT_EQ(call("set_default_profile", shell::Json::object()), shell::Reply::success(nullptr));
}

}  // namespace
}  // namespace vornic::commands
