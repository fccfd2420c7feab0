// The state X11Input shares among the files that make it up, one file a concern:
//   input.cpp            connections, start and stop, the key state and other queries
//   input_hooks.cpp      the hook chains and running them on their installing threads
//   input_grabs.cpp      the passive grabs of blocked input and the ledger of our own input
//   input_capture.cpp    the capture thread: raw events through the hooks to raw input
//   input_resend.cpp     events our grabs take, and sending them again to the program
//   input_synthesis.cpp  sending input with XTest
//   input_unicode.cpp    the keys that type characters, spare key codes bound to symbols
//   input_hold.cpp       the user's keys held back while a hotstring's replacement goes out
// (capture_requests.cpp writes the capture connection's XTest and XInput requests.)
// Private to those files.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input.h"
#include "platform/threads.h"
#include "platform/x11/capture_requests.h"
#include "platform/x11/input.h"
#include "platform/x11/key_table.h"

// Xlib last: its macros (Status, Bool, None) would rewrite the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace vornic::platform::x11 {

namespace input_detail {

using Clock = std::chrono::steady_clock;

// How long an event waits for a hook's thread before that hook is passed over.
inline constexpr std::chrono::milliseconds kHookTimeout{1000};
// Our own events come back within milliseconds; older ledger entries were lost.
inline constexpr std::chrono::milliseconds kLedgerLife{2000};
// How long a spare key code stays bound after its last keystroke. A program looks the
// symbol up when it reads the key event, which on a busy machine can be late: undone
// before then, the character would be lost.
inline constexpr std::chrono::milliseconds kSpareKeyLife{3000};
// The longest a fresh binding waits for the server's news of it (see input_unicode.cpp).
inline constexpr std::chrono::milliseconds kKeymapNewsWait{500};

// A character's key as typing it stands now: the key code, and whether Shift goes with it.
struct CharKey {
  int code = 0;
  bool shift = false;
};

// A spare key code bound to the symbol of `c`.
struct BoundKey {
  char32_t c = 0;
  int code = 0;
  Clock::time_point used;
};

struct Hook {
  HookHandle handle = 0;
  bool keyboard = true;
  ThreadId owner = 0;
  bool where_read = false;  // HookRuns::kWhereInputIsRead: run by the thread running the chain
  KeyboardHookProc key_proc;
  MouseHookProc mouse_proc;
};
using Chain = std::vector<std::shared_ptr<Hook>>;  // most recent first

// One event we sent, waiting to come back.
struct LedgerEntry {
  enum Kind : std::uint8_t { Key, Button, Motion } kind = Key;
  std::uint32_t detail = 0;  // key code or button
  bool press = false;
  std::uint64_t extra_info = 0;
  Clock::time_point sent;
};

// A passive grab: key code or button with one modifier mask (AnyModifier for all).
struct Grab {
  bool key = true;
  int detail = 0;
  unsigned modifiers = 0;
  auto operator<=>(const Grab&) const = default;
};

// What the hooks decided for an event that arrives twice, raw and through one of our grabs.
// Each verdict pairs with exactly one twin: two presses of a key within one millisecond of
// server time are two events, not one seen twice.
struct Verdict {
  bool key = true;
  int detail = 0;
  bool press = false;
  Time time = 0;
  bool swallowed = false;
  bool from_grab = false;  // decided on the grabbed twin; the raw one is still to come
};

// A grab of ours that is active: a swallowed press whose release has not come yet.
struct HeldGrab {
  int detail = 0;
  Time time = 0;
};

// An event that came through one of our active grabs and was sent again after the grab
// ended, so that it reaches the program it was meant for: its raw twin (and its grabbed
// one, if it activates a grab of its own) have been through the hooks already.
struct Replay {
  bool key = true;
  int detail = 0;
  bool press = false;
  bool raw_seen = false;
  Time time = 0;  // the server time of its raw twin, once seen
  Clock::time_point sent;
};

// One XTest request of a batch send_input builds.
struct Fake {
  enum Kind { Key, Button, Move, RelMove } kind = Key;
  int a = 0, b = 0;
  bool press = false;
};

// While the user's keys are held, what send_input sends goes through the capture thread, in
// order with the ends of holds: a batch, with its ledger entries, or the end of one hold.
struct HoldItem {
  std::vector<LedgerEntry> ledger;
  std::vector<Fake> fakes;
  bool release = false;
  int resend = 0;  // a press the hold's grab took from the program, sent again first
};

// A key transition of the user's held back, to be sent again once the hold ends.
struct HeldKey {
  int detail = 0;
  bool press = false;
  bool from_xtest = true;  // the XTest device's, not a keyboard's of the server
};

}  // namespace input_detail

struct X11Input::Impl {
  using Chain = input_detail::Chain;
  using Hook = input_detail::Hook;
  using LedgerEntry = input_detail::LedgerEntry;
  using Grab = input_detail::Grab;
  using Verdict = input_detail::Verdict;
  using HeldGrab = input_detail::HeldGrab;
  using Replay = input_detail::Replay;
  using CharKey = input_detail::CharKey;
  using BoundKey = input_detail::BoundKey;
  using Fake = input_detail::Fake;
  using HoldItem = input_detail::HoldItem;

  LogFn log;
  Display* cap = nullptr;  // capture thread only
  Display* syn = nullptr;  // synthesis and queries, under syn_mu
  int xi_opcode = 0;
  capture_requests::Opcodes cap_ops;  // the XTest and XInput requests on `cap` go through these
  int master_keyboard = 3;
  int master_pointer = 2;
  unsigned num_lock_mask = Mod2Mask;
  Window root = 0;

  std::mutex syn_mu;

  mutable std::mutex mu;  // hooks, table, sink, devices, ledger, wanted grabs
  std::shared_ptr<const Chain> keyboard_chain = std::make_shared<Chain>();
  std::shared_ptr<const Chain> mouse_chain = std::make_shared<Chain>();
  HookHandle next_hook = 0x4000;
  std::shared_ptr<const KeyTable> table;
  std::shared_ptr<const RawRecordSink> sink;
  std::vector<DeviceEntry> device_list;
  std::set<int> xtest_devices;
  std::deque<LedgerEntry> ledger;
  BlockedInput blocked;
  std::uint64_t wanted_generation = 0;

  std::condition_variable settled_cv;
  bool selected = false;
  std::uint64_t applied_generation = 0;

  std::array<std::atomic<std::uint8_t>, 256> key_state{};
  // By key code, from the raw events of every device: down on the server, whatever the hooks did.
  std::array<std::atomic<bool>, 256> server_down{};

  // Characters typed on keys of their own (input_unicode.cpp), under syn_mu.
  bool spares_found = false;
  std::vector<int> spare_codes;
  std::vector<BoundKey> bound_keys;
  char16_t pending_high = 0;  // the first half of a surrogate pair, until its second comes
  char32_t unicode_down = 0;  // the character last pressed, and its key for the release
  CharKey unicode_down_key;
  // When the bindings are undone (steady clock, in nanoseconds), 0 for none: the capture
  // thread waits for it.
  std::atomic<std::int64_t> spares_due{0};
  // The XKB event code on `syn`, which takes the keymap's news; -1 without XKB.
  int syn_xkb_event = -1;
  std::atomic<bool> running{true};
  std::atomic<bool> lost{false};
  int wake_fd = -1;
  std::thread reader;
  bool stopped = false;

  // capture thread state
  std::set<Grab> grabs;
  std::deque<Verdict> verdicts;
  std::optional<HeldGrab> held_key;
  std::optional<HeldGrab> held_button;
  // The request that ended an active grab of ours: events the grab delivered before the
  // server took that request (an earlier serial) still come after it, and go the same way.
  std::optional<unsigned long> ended_key_grab;
  std::optional<unsigned long> ended_button_grab;
  // A button press the grab took and the hooks let through, waiting to be sent again: the
  // server counts the button down until its release and drops a second press, so the press
  // is sent again after that release (taken by the grab too, or come since). A press of our
  // own waits for its release, which follows; the user's is sent once the grab's take is
  // over, after a release of our own.
  struct PendingPress {
    int button = 0;
    bool ours = false;
  };
  std::optional<PendingPress> pending_press;
  std::uint64_t last_button_extra = 0;  // of the last button through button_event
  std::deque<Replay> replays;
  // Lock keys the hooks swallow leave the locks as they were: by key code, whether its last
  // press was swallowed, and the locked modifiers as the server last said.
  std::array<bool, 256> press_swallowed{};
  unsigned locked_mods = 0;
  Point pointer{0, 0};
  // Holding the user's keys (input_hold.cpp). Under mu: the watched keys, holds asked for
  // and not yet ended, whether a hook asked during the current event, when the latest runs
  // out, what send_input handed over meanwhile, and whether the capture thread holds or is
  // about to (send_input then hands its batches over).
  std::vector<std::uint16_t> watched_vks;
  int holds_wanted = 0;
  bool hold_asked = false;
  input_detail::Clock::time_point hold_deadline;
  std::deque<HoldItem> hold_items;
  bool hold_engaged = false;
  // The capture thread's: whether its grab of the keyboard holds the keys, the press whose
  // grab the hold takes over (it froze the keyboard behind it), what is held, and which
  // keys the XTest keyboard has down as its raw events say.
  bool holding = false;
  std::optional<HeldGrab> hold_start;
  std::vector<input_detail::HeldKey> held_back;
  // By key code: down on a keyboard of the server's (not the XTest device), and lifted for
  // the XTest device since that keyboard pressed it (see lift_if_held).
  std::array<bool, 256> keyboard_down{};
  std::array<bool, 256> lifted{};
  // Keys the XTest device holds down for a keyboard's, sent again while the user held them
  // there: let go when the keyboard lets go of them.
  std::array<bool, 256> standing_in{};
  std::array<bool, 256> xtest_down{};
  bool hold_asked_now = false;  // a hook asked for a hold on the key key_event last decided

  std::vector<CapturedEvent> fed;  // under mu, until the capture thread takes them
  std::uint64_t fed_given = 0;     // events fed and taken so far, under mu
  std::uint64_t fed_taken = 0;
  std::condition_variable fed_cv;

  void say(bool error, const std::string& text) const {
    if (log) log(error, text);
  }

  // ------------------------------------------------------------------ input.cpp

  void load_devices(Display* d);
  void load_table(Display* d);
  void load_key_state(Display* d);
  void set_down(std::uint16_t vk, bool down);
  bool down(std::uint16_t vk) const { return (key_state[vk].load() & 0x80) != 0; }
  // As the server will have it once our own events still on their way are through: the key
  // state follows events as they come back, which lags what we have sent, so a key we have
  // just released would look held to the next keystroke.
  bool down_now(std::uint16_t vk) const;
  bool server_down_now(int code) const;
  // Wakes the capture thread to take new grabs or fed events.
  void wake();

  // ------------------------------------------------------------------ input_unicode.cpp

  // The key that types `c` as things stand, binding a spare key code to its symbol when no
  // key of the layout does; code 0 when there is none to be had. Under syn_mu.
  CharKey char_key(char32_t c, const KeyTable& t);
  // Reads the keymap's news on `syn`; with `code`, until the news of that key's change has
  // come (false when it did not in time). Under syn_mu.
  bool take_keymap_news(int code = 0);
  // After a change of the whole keymap: forgets the bindings the server no longer holds and
  // the spare codes found before. Under syn_mu.
  void keep_bindings_the_server_holds();
  // Gives the bound spare key codes back their empty symbols. Under syn_mu.
  void unbind_spare_keys();
  // The time left until the bindings are undone; -1 for none.
  int spare_keys_timeout_ms() const;
  // Undoes the bindings when their time has come.
  void unbind_spare_keys_if_due();

  // ------------------------------------------------------------------ input_hooks.cpp

  // Runs the chain from `chain[index]`; 0 passes.
  template <class Data>
  LResult run_chain(const std::shared_ptr<const Chain>& chain, std::size_t index, WParam message, const Data& data);
  void drop_if_ended(const std::shared_ptr<Hook>& hook);

  static thread_local const std::shared_ptr<const Chain>* t_chain;
  static thread_local std::size_t t_index;

  // ------------------------------------------------------------------ input_grabs.cpp

  // The extra information of the event, when it is one of ours.
  std::uint64_t own_extra(int source, LedgerEntry::Kind kind, std::uint32_t detail, bool press);
  bool from_xtest(int source);
  std::set<Grab> wanted_grabs();
  void apply_grab(const Grab& g, bool on);
  void sync_grabs();
  void release_grabs();
  // Whether a grab of ours may deliver this key or button, so that its raw twin must be kept.
  bool grabbed_detail(bool key, int detail) const;

  // ------------------------------------------------------------------ input_capture.cpp

  bool select_capture();
  // A change of the locked modifiers: undone when a key whose press the hooks swallowed made it.
  void lock_state(const XkbStateNotifyEvent& e);
  void run();
  void raw(XIRawEvent* e);
  void take_fed();
  void deliver(const RawRecord& r);
  // One key transition through the hooks and the raw-input stage; true when swallowed.
  bool key_event(int keycode, bool press, Time time, int source);
  bool button_event(int button, bool press, Time time, int source);
  void motion_event(Time time, int source);
  // One transition through the hooks (and the raw-input stage when it passes); true when swallowed.
  bool decide(bool key, int detail, bool press, Time time, int source) {
    return key ? key_event(detail, press, time, source) : button_event(detail, press, time, source);
  }
  // The verdict given to this event's twin, taken so that it pairs only once.
  std::optional<bool> take_twin(bool key, int detail, bool press, Time time, bool twin_from_grab);
  void remember(bool key, int detail, bool press, Time time, bool swallowed, bool from_grab);

  // ------------------------------------------------------------------ input_hold.cpp

  // After the hooks decided a key event: a user's key passed while holding is kept back. True
  // when a hook asked for a hold on this event (taken, so asked once).
  bool hold_after_hooks(int keycode, bool press, bool own, bool swallowed, bool from_xtest);
  // A hold a hook asked for on a raw key event: the grabbed twin that froze the keyboard
  // starts it; a key with no grab of ours starts it now.
  void hold_asked_on_raw(int keycode, Time time);
  // Takes the keyboard from the program in front (over a grab of ours that froze it behind
  // the press of `keycode`, which is then sent again to the program when `resend`).
  // `replay_at`: the grabbed press goes to the program by the server's replay (a keyboard's
  // own press), not sent again.
  void start_hold(int keycode, bool resend, std::optional<Time> replay_at = std::nullopt);
  std::optional<Time> replay_at(const XIDeviceEvent* e);
  // What the hold kept, as it is sent again when it ends.
  std::vector<input_detail::HeldKey> held_to_send();
  // Before a press from the XTest device of a key a keyboard holds down, and after a release.
  void lift_if_held(int code);
  void lifted_by_release(int code);
  // Whether the grabbed press is the one a hold waits for.
  bool starts_hold(int keycode, Time time) const;
  // The batches and ends of holds handed over, and the end of the hold once due.
  void hold_work();
  // Sends what was held back, in order, and gives the keyboard back.
  void end_hold();
  // The time left until the hold runs out, or work is waiting; -1 for none.
  int hold_timeout_ms();
  // With the server grabbed: nothing the server did before is still unread. False (the
  // server let go) when something is, so that it is read first.
  bool grab_server_read_up();
  bool grab_keyboard();
  // Before `keys` are sent past the grab: the XTest keyboard drops a press of a key it has
  // down (key repeat off) and a release of one it has up, and the user's keys on it (xdotool,
  // remote desktops) change what it has; the grab takes the opposite transition first.
  void match_xtest_keyboard(const std::vector<input_detail::HeldKey>& keys);
  void send_fakes(const std::vector<Fake>& fakes, Display* d);

  // ------------------------------------------------------------------ input_resend.cpp

  // An event one of our grabs delivered. A press that activated a passive grab holds the
  // device until we answer; while the grab stays active (after a swallowed press, until
  // its release) it takes every event of the device, our own synthesised input included.
  void grabbed(XIDeviceEvent* e);
  void send_again(bool key, int detail, bool press);
  // The user's pressed button whose release did not come with what the grab took: it is
  // down still, and comes up first so that the press is one (its program sees a lone
  // release). `any`: ours too, when another press must not wait behind it.
  void send_pending_press(bool any = false);
  // Whether the raw event is the twin of one we sent again after ending a grab.
  bool take_replayed_raw(bool key, int detail, bool press, Time time);
  // Whether the grabbed press is one we sent again (its raw twin already seen).
  bool take_replayed_grab(bool key, int detail, Time time);
};

}  // namespace vornic::platform::x11
