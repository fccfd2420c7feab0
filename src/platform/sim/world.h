// The simulated desktop's shared state, behind one mutex. Only the sim's own files
// include this; tests and the core use the group headers and the sim controls.
//
// Model: every thread that touches the platform gets a ThreadState with a message queue.
// Work that must run on a particular thread (a hook procedure, a window procedure called
// from another thread) is handed to it as a Call and runs when that thread waits for
// messages; the caller blocks until it is done, running calls addressed to itself
// meanwhile. Window events are queued on the installing thread the same way but nobody
// waits for them. Input events pass a single "input processor" thread that owns the hook
// chain walk, so events are handled one at a time, in the order they entered.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/input.h"
#include "platform/sim/records.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace vornic::platform::sim::detail {

struct ThreadState;

// A piece of work for another thread. Lives on the caller's stack while it waits.
struct Call {
  void (*fn)(void* ctx) = nullptr;
  void* ctx = nullptr;
  ThreadState* waiter = nullptr;
  bool taken = false;
  bool done = false;
  bool skipped = false;  // the target ended or the wait timed out before it ran
};

struct WinEventHook {
  HookHandle handle = 0;
  std::uint32_t event_min = 0;
  std::uint32_t event_max = 0;
  WinEventProc proc;
  ProcessId process = 0;
  ThreadId thread = 0;
  std::uint32_t flags = 0;
  ThreadId owner = 0;
  ProcessId owner_process = 0;
  bool alive = true;
};

struct WinEventItem {
  std::shared_ptr<WinEventHook> hook;
  std::uint32_t event = 0;
  WindowHandle window;
  ThreadId event_thread = 0;
  std::uint32_t time = 0;
};

struct ThreadState {
  ThreadId id = 0;
  ProcessId process = 0;
  std::string name;
  bool fake = false;      // a simulated program's thread: nothing runs on it
  bool internal = false;  // the sim's own input processor
  bool alive = true;
  bool in_message_wait = false;
  int get_message_failures = 0;
  std::condition_variable cv;
  std::deque<Message> posted;
  std::vector<Call*> calls;
  std::deque<WinEventItem> win_events;
};

struct Hook {
  HookHandle handle = 0;
  HookType type = HookType::KeyboardLowLevel;
  std::shared_ptr<ThreadState> owner;
  KeyboardHookProc keyboard;
  MouseHookProc mouse;
  std::atomic<bool> alive{true};
};
using HookChain = std::vector<std::shared_ptr<Hook>>;  // most recent first

// One event waiting for or passing through the input processor.
struct PipelineEvent {
  std::uint64_t seq = 0;
  bool is_key = true;
  bool injected = false;
  std::uint64_t extra_info = 0;
  std::uint32_t time = 0;
  // keyboard
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
  bool up = false;
  bool release_hold = false;  // not an event: a release_user_keys, in order behind what was sent
  // mouse
  std::uint32_t message = 0;
  Point pt;  // physical move: the new position (when to_pixel)
  bool to_pixel = false;
  Point delta;  // movement of this event (raw-input view)
  bool absolute = false;
  bool virtual_desk = false;
  std::uint32_t mouse_data = 0;
};

// A growable ring of pipeline events; it keeps its storage, so the steady state does not
// allocate.
class EventRing {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void push(const PipelineEvent& e);
  PipelineEvent pop();
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<PipelineEvent> buf_ = std::vector<PipelineEvent>(64);
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct Window {
  WindowHandle handle;
  ThreadId thread = 0;
  ProcessId process = 0;
  std::string title;
  std::optional<std::u16string> title_utf16;  // wins over title (for invalid UTF-16)
  Rect rect;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool restore_maximized = false;  // minimized from the maximized state
  WindowProc procedure;
  struct Subclass {
    SubclassProc proc;
    std::uintptr_t id;
    std::uintptr_t ref_data;
  };
  std::vector<Subclass> subclasses;  // most recent first
  std::vector<Message> messages;     // what a simulated program's window was sent
};

struct Process {
  ProcessId pid = 0;
  ProcessId parent = 0;
  std::u16string image_path;
  ThreadId main_thread = 0;
  ErrorCode open_error = 0;  // non-zero: open_process fails with it
  bool open_gives_invalid_value = false;
  ErrorCode query_error = 0;
};

struct OpenProcessHandle {
  ProcessId pid = 0;
  std::u16string image_path;
  ErrorCode query_error = 0;
};

struct World {
  std::mutex mu;
  std::condition_variable idle_cv;     // the pipeline went idle or a window event was delivered
  std::condition_variable changed_cv;  // anything a test may wait for changed
  std::uint64_t change_seq = 0;

  // threads
  std::unordered_map<ThreadId, std::shared_ptr<ThreadState>> threads;
  ThreadId next_thread_id = 1000;
  int spawn_failures = 0;
  std::size_t pending_win_events = 0;

  // hooks
  HookHandle next_hook = 0x10;
  std::shared_ptr<const HookChain> keyboard_chain = std::make_shared<HookChain>();
  std::shared_ptr<const HookChain> mouse_chain = std::make_shared<HookChain>();
  std::map<HookType, std::pair<int, ErrorCode>> hook_failures;  // count, error
  std::chrono::milliseconds hook_timeout{10000};
  std::uint64_t hook_timeouts = 0;

  // input pipeline
  std::shared_ptr<ThreadState> processor;
  EventRing queue;
  bool busy = false;
  std::uint64_t next_seq = 1;
  std::uint64_t done_seq = 0;
  std::array<std::atomic<std::uint8_t>, 256> key_state{};
  std::vector<std::uint16_t> keys_down_at_reset;  // not cleared by a reset
  Point cursor{0, 0};
  bool cursor_pos_fails = false;
  Point screen{1920, 1080};
  std::uint32_t tick = 100000;
  int send_input_limit_calls = 0;  // <0 forever
  std::uint32_t send_input_limit = 0;
  bool keyboard_state_fails = false;
  std::vector<SendInputBatch> send_input_log;
  std::vector<ProcessedEvent> processed;
  std::vector<ReceivedInput> received;
  // The user's keys held back from the programs (hold_user_keys): holds in force, those asked
  // for by the event being handled (in force from the next), until when, and what they hold.
  int key_holds = 0;
  int holds_asked = 0;
  std::uint32_t hold_until = 0;
  std::vector<ReceivedInput> held_keys;
  std::array<bool, 256> held_press{};  // by virtual key: its press is held, so its release is too
  std::vector<RawInputRecord> raw_input_log;
  std::shared_ptr<RawInputSink> raw_input_sink;  // shared so a call needs no copy

  // windows
  std::uintptr_t next_window = 0x10010;
  std::unordered_map<std::uintptr_t, Window> windows;
  std::vector<WindowHandle> z_order;  // top first
  WindowHandle foreground;
  bool foreground_lock = true;
  std::set<std::pair<ThreadId, ThreadId>> attachments;
  std::vector<WindowCall> window_calls;
  std::vector<std::shared_ptr<WinEventHook>> win_event_hooks;
  int win_event_hook_failures = 0;
  int enum_windows_fail_after = -1;  // <0: enum_windows does not fail

  // processes
  ProcessId own_pid = 0;
  ProcessId next_pid = 0;
  std::vector<Process> processes;  // enumeration order
  std::unordered_map<ProcessHandle, OpenProcessHandle> process_handles;
  ProcessHandle next_process_handle = 0x200;
  bool enum_fails = false;

  // desktops
  std::u16string thread_desktop = u"Default";
  std::optional<std::u16string> input_desktop = std::u16string(u"Default");
  ErrorCode input_desktop_error = 0;
  bool thread_desktop_fails = false;
  bool desktop_name_fails = false;
  std::unordered_map<DesktopHandle, std::u16string> open_desktops;
  DesktopHandle next_desktop = 0x300;
  std::uint64_t open_input_desktop_calls = 0;

  std::vector<std::function<void()>> reset_hooks;
};

// Window events being delivered on the calling thread (they count as pending until done).
extern thread_local int running_win_events;

World& world();
using Lock = std::unique_lock<std::mutex>;

// The calling thread's state, registering it on first use (world mutex held).
ThreadState& self(Lock& lk);
std::shared_ptr<ThreadState> self_ptr(Lock& lk);
ThreadState* find_thread(ThreadId id);  // live threads only
ThreadId new_thread_id();               // ids are unique for the process's life

void changed();  // mutex held: wakes wait_until
// Runs `call` on `target` (mutex held, released while waiting). False when it could not
// run: the target ended, or it did not start within `timeout`.
bool run_on(ThreadState& target, Call& call, Lock& lk, std::chrono::milliseconds timeout);
// Runs the calls and (when `events`) window events queued for `me`.
void pump(ThreadState& me, Lock& lk, bool events);
// One step of a message loop. mode: 0 wait, 1 peek and remove, 2 peek and keep.
// Returns 1 message, 0 WM_QUIT, -1 error, -2 nothing (peek).
int message_step(Message& out, int mode);
// A real thread ended: drop its hooks, windows, queued work.
void thread_ended(const std::shared_ptr<ThreadState>& t, Lock& lk);

// Window helpers (mutex held).
Window* find_window(WindowHandle h);
void raise_win_event(std::uint32_t event, WindowHandle window, Lock& lk);
void set_foreground_locked(WindowHandle window, Lock& lk);
void foreground_to_next(WindowHandle leaving, Lock& lk);
void remove_window_locked(WindowHandle window, Lock& lk);

// Input pipeline (mutex held).
void enqueue_event(PipelineEvent e, Lock& lk);
bool pipeline_idle();
bool wait_idle(Lock& lk, std::chrono::milliseconds timeout);

void reset_world();

}  // namespace vornic::platform::sim::detail
