// The figures at scale in one table, each measured over the whole path its name says and
// printed beside its goal:
//   - a physical key to the first synthesised input of its macro, with 1, 1,000 and 10,000
//     macros of 50 steps loaded: simulated key, keyboard hook, raw input waking the main
//     thread in its message loop, keyboard channel, dispatcher, keystroke handler, play,
//     synthesis; the input threads ask for real-time priority as the application's do on a
//     desktop, and the row says what they were given (the main thread keeps the normal one);
//   - update_profiles (5 mappings each) and update_macros (50 steps each; 5 at 100,000,
//     to stay within the machine's memory) from the bridge's message text to the reply text,
//     beside a plain parse of the same text;
//   - the keyboard hook procedure with 0, 100 and 1,000 key blocks and as many hotkey blocks;
//   - the drift of a 300-step macro of 1 ms steps, played on the real clock;
//   - the threads of the process while 10,000 macros play at once.
// A plain program (no benchmark library loop): each figure is one measurement at its size.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_rows.h"
#include "core/keystroke.h"
#include "hooks/input_blocker.h"
#include "hooks/input_manager.h"
#include "hooks/live_modifiers.h"
#include "hooks/raw_input.h"
#include "lib.h"
#include "platform/input.h"
#include "platform/linux/realtime_kit.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/threads.h"
#include "platform/thread_priority.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "runtime/task.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/headless/harness.h"
#include "shell/headless/headless_backend.h"

namespace {

namespace sim = vornic::platform::sim;
namespace pf = vornic::platform;
namespace ks = vornic::core::keystroke;
namespace rec = vornic::records;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

double micros_since(Steady::time_point start) {
  return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

struct Row {
  std::string measure;
  std::string figure;
  std::string goal;
  bool met;
};
std::vector<Row> rows;

void add(std::string measure, std::string figure, std::string goal, bool met) {
  std::fprintf(stderr, "  %s: %s\n", measure.c_str(), figure.c_str());
  vornic::bench::table_row(measure, figure, goal, met);
  rows.push_back({std::move(measure), std::move(figure), std::move(goal), met});
}

double load_now() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

std::string ms(double micros) { return fmt::format("{:.1f} ms", micros / 1000.0); }

// ------------------------------------------------------------------------- texts

std::string uuid_of(std::size_t i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i); }

std::string macros_text(std::size_t count, std::size_t steps) {
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    const std::string id = uuid_of(i);
    out += fmt::format(R"("{0}":{{"id":"{0}","name":"Macro {1}","description":null,"content":[)", id, i);
    for (std::size_t s = 0; s < steps; ++s) {
      if (s) out += ',';
      out += fmt::format(
          R"({{"event_type":"Keyboard","data":{{"scan_code":48,"virtual_key":66,"flags":{},"delay":0,"device_id":null}},"delay":0}})",
          s % 2 ? 128 : 0);
    }
    out += "]}";
  }
  out += '}';
  return out;
}

std::string mapping_text(std::uint16_t vk, std::uint16_t scan, const std::string& macro_id) {
  return fmt::format(
      R"({{"key":{{"version":1,"display":"K","modifier_flags":0,"modifiers":[],"trigger":{{"kind":"keyboard",)"
      R"("display":"K","data":[{{"scan_code":{},"virtual_key":{},"flags":0,"delay":0,"device_id":null}}]}}}},)"
      R"("block_input":false,"resource_id":"{}","resource_type":"Macro","mode":"once"}})",
      scan, vk, macro_id);
}

// `count` profiles of five mappings; the first is for game.exe and its last mapping is F8.
std::string profiles_text(std::size_t count) {
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    const std::string id = uuid_of(0x100000 + i);
    out += fmt::format(R"("{0}":{{"id":"{0}","name":"Profile {1}","file_path":"{2}","mappings":[)", id, i,
                       i == 0 ? "game.exe" : fmt::format("program{}.exe", i));
    for (std::uint16_t m = 0; m < 4; ++m) out += mapping_text(0x70 + m, 0x3B + m, uuid_of(0)) + ",";
    out += mapping_text(0x77, 0x42, uuid_of(0));  // F8
    out += "]}";
  }
  out += '}';
  return out;
}

std::string bridge_message(const std::string& key, const char* command, const char* arg, const std::string& text) {
  return fmt::format(R"({{"key":"{}","cmd":"{}","args":{{"{}":)", key, command, arg) + text + "}}";
}

// ------------------------------------------------------------------------- the hook

void hook_rows() {
  namespace hooks = vornic::hooks;
  for (std::size_t blocks : {0u, 100u, 1000u}) {
    hooks::shutdown_input_blocker();
    hooks::OwnerBlocks owner;
    for (std::size_t i = 0; i < blocks; ++i) {
      owner.keys.emplace_back(static_cast<std::uint16_t>(0x30 + i % 40), static_cast<std::uint32_t>(0x100 + i));
      // Keys 0x30..0x5A, Z among them; each a distinct combination with Ctrl, never held here.
      owner.hotkeys.push_back(
          {"", static_cast<std::uint16_t>(0x30 + i % 43), static_cast<std::uint16_t>(0x001 | ((i / 43) << 2))});
    }
    if (blocks) hooks::replace_owner_blocks("profile", owner);
    pf::KeyboardHookData press{'Z', 0x2C, 0, 0, 0};
    pf::KeyboardHookData shift{160, 0x2A, 0, 0, 0};
    constexpr int kRounds = 500'000;
    const auto start = Steady::now();
    for (int i = 0; i < kRounds; ++i) {
      const pf::WParam message = (i & 1) ? pf::WM_KEYUP : pf::WM_KEYDOWN;
      (void)hooks::keyboard_hook_proc(pf::HC_ACTION, message, press);
      (void)hooks::keyboard_hook_proc(pf::HC_ACTION, message, shift);
    }
    const double ns = micros_since(start) * 1000.0 / (2.0 * kRounds);
    add(fmt::format("keyboard hook, {} key + {} hotkey blocks", blocks, blocks), fmt::format("{:.0f} ns/call", ns),
        "< 200 ns", ns < 200);
  }
  hooks::shutdown_input_blocker();
  vornic::hooks::LIVE_MODIFIERS = 0;
}

// ------------------------------------------------------------------------- plays

rec::Macro key_macro(std::size_t index, std::size_t steps, std::uint64_t delay) {
  rec::Macro m;
  const auto parsed = rec::Uuid::parse(uuid_of(index));
  m.id = *parsed;
  std::vector<rec::InputEvent> content;
  for (std::size_t s = 0; s < steps; ++s)
    content.push_back(rec::InputEvent::keyboard({0x30, 0x42, s % 2 ? 0x80u : 0u, 0, std::nullopt}, delay));
  m.content = std::move(content);
  return m;
}

std::size_t process_threads() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

void play_on_harness() {
  vornic::shell::headless::Harness harness{vornic::shell::Builder{}};
  harness.start();
  auto running = std::make_shared<ks::RunningMacros>();

  // Drift: 300 steps of 1 ms, the last input against its due time (the start plus 300 ms),
  // taken from the moment the input was sent. One warm-up play, then several, so that one
  // late wake-up on a busy machine shows as the worst, not as the figure.
  {
    constexpr int kPlays = 7;
    std::vector<double> drifts;
    for (int run = 0; run <= kPlays; ++run) {
      sim::desktop().input().clear_logs();
      const auto start = Steady::now();
      ks::run_macro(running, key_macro(0, 300, 1), "once", {}, false, harness.app());
      sim::desktop().input().wait_for_send_input_batches(300, std::chrono::seconds(30));
      ks::wait_for_plays_to_end();
      const auto log = sim::desktop().input().send_input_log();
      if (log.size() < 300) {
        std::fprintf(stderr, "the drift play sent %zu of 300 steps\n", log.size());
        break;
      }
      const double drift = std::chrono::duration<double, std::micro>(log[299].sent - start).count() - 300'000.0;
      if (run > 0) drifts.push_back(drift);
    }
    if (!drifts.empty()) {
      std::sort(drifts.begin(), drifts.end());
      const double median = drifts[drifts.size() / 2];
      add("playback drift, 300 steps of 1 ms",
          fmt::format("median {:.3f} ms, worst {:.3f} ms ({} plays)", median / 1000.0, drifts.back() / 1000.0,
                      drifts.size()),
          "median < 1 ms", median < 1000.0);
    }
  }

  // 10,000 plays at once, each two steps 300 ms apart.
  {
    const std::size_t before = process_threads();
    std::size_t peak = before;
    for (std::size_t i = 0; i < 10'000; ++i)
      vornic::runtime::spawn([running, m = key_macro(1 + i, 2, 300), app = harness.app()]() mutable {
        ks::run_macro(running, std::move(m), "once", {}, false, app);
      });
    const auto until = Steady::now() + std::chrono::milliseconds(400);
    while (Steady::now() < until) {
      peak = std::max(peak, process_threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ks::wait_for_plays_to_end(std::chrono::seconds(60));
    const std::size_t bound = vornic::runtime::pool_size() + 16;
    add("threads while 10,000 macros play", fmt::format("{} (+{} over idle)", peak, peak - before),
        fmt::format("<= {} (pool + 16)", bound), peak <= bound);
  }
  // The harness's application has no tray to quit from: it ends with the harness.
}

void play_rows() {
  sim::reset();
  play_on_harness();
  sim::reset();
}

// ------------------------------------------------------------------------- the application

class Application {
 public:
  Application() {
    sim::reset();
    sim::raw_input().reset();
    vornic::hooks::reset_raw_input_tables_for_tests();
    game_ = sim::desktop().processes().add_process({R"(C:\Games\Game.exe)"});
    game_window_ = sim::desktop().windows().add_window({game_, 0, "Game"});
    auto backend = std::make_unique<vornic::shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    backend_->set_native_handle([this](const std::string&) -> vornic::Result<std::uintptr_t> {
      std::call_once(made_, [this] { main_ = pf::windows().create_window({"Quorvanel", false, {}}); });
      return main_.value;
    });
    vornic::RunOptions options;
    options.backend = std::move(backend);
    options.on_exit = [](const vornic::shell::App& app) { app.release(); };
    loop_ = std::thread([options = std::move(options)]() mutable { (void)vornic::run_to_exit(std::move(options)); });
    backend_->sync();
  }
  ~Application() {
    ks::wait_for_plays_to_end();
    backend_->press_tray_item("quit");
    loop_.join();
    sim::reset();
  }

  vornic::shell::headless::HeadlessBackend& backend() { return *backend_; }

  // From the bridge's message text to the reply's text.
  double push(const std::string& message, const std::string& key, bool& ok, double* parse_micros = nullptr) {
    const auto start = Steady::now();
    auto call = vornic::shell::gtk::parse_bridge_message(message, key);
    if (!call) {
      ok = false;
      return 0;
    }
    if (parse_micros) *parse_micros = micros_since(start);
    auto reply = backend().invoke(call->command, std::move(call->payload)).get();
    const std::string text = vornic::shell::gtk::reply_text(reply);
    const double took = micros_since(start);
    // A set of macros is answered with its number, which the next push names; profiles with null.
    const json answer = json::parse(text, nullptr, false);
    ok = reply.ok && answer.is_object() && answer.value("ok", false) &&
         (answer["value"].is_null() || answer["value"].is_number_unsigned());
    if (!ok) std::fprintf(stderr, "push failed: %s\n", text.substr(0, 200).c_str());
    return took;
  }

  void to_front() {
    backend().clear_events();
    sim::desktop().windows().set_foreground(game_window_);
    backend().wait_for_event("active-profile-changed");
  }

  void press(std::uint16_t vk, bool up) {
    sim::desktop().input().inject_key({vk, up});
    pump();
  }

  // Handles what waits in the main thread's queue (the raw input of our own synthesised
  // input, say), as the application's message loop does while it runs: left there, it would
  // be handled inside the next measured press.
  void pump() {
    backend().post([] {
      pf::Message m;
      while (pf::threads().peek_message(m, true)) pf::threads().dispatch_message(m);
    });
    backend().sync();
  }

  // The main thread waits for messages, as the application's message loop does between two
  // keys, and handles them until the first raw input; the key is injected once it waits, so
  // that its raw input wakes the main thread itself. `start` is taken just before the key.
  void press_into_waiting_loop(std::uint16_t vk, Steady::time_point& start) {
    if (!main_thread_) {
      backend().post([this] { main_thread_ = pf::threads().current_thread_id(); });
      backend().sync();
    }
    backend().post([] {
      pf::Message m;
      while (pf::threads().get_message(m) > 0) {
        pf::threads().dispatch_message(m);
        if (m.message == pf::WM_INPUT || (m.window == pf::WindowHandle{} && m.message == pf::WM_APP)) break;
      }
    });
    if (!sim::threads().wait_for_message_wait(main_thread_)) std::fprintf(stderr, "the main thread does not wait\n");
    start = Steady::now();
    sim::desktop().input().inject_key({vk, false});
  }

  // Lets a main thread still waiting for raw input go (after a key that never arrived).
  void end_wait() {
    if (main_thread_) (void)pf::threads().post_thread_message(main_thread_, pf::WM_APP, 0, 0);
    backend().sync();
  }

 private:
  vornic::shell::headless::HeadlessBackend* backend_ = nullptr;
  std::thread loop_;
  std::once_flag made_;
  pf::WindowHandle main_{};
  pf::ProcessId game_ = 0;
  pf::WindowHandle game_window_{};
  pf::ThreadId main_thread_ = 0;
};

// What the input threads were given when they asked for real-time priority.
std::mutex priority_mu;
std::vector<std::string> priority_notes;
void note_priority(const std::string& text) {
  std::lock_guard lk(priority_mu);
  priority_notes.push_back(text);
}
std::string priority_said() {
  std::lock_guard lk(priority_mu);
  std::string out;
  for (const auto& n : priority_notes) out += (out.empty() ? "" : "; ") + n;
  return out.empty() ? "the input threads had no answer to their priority yet" : out;
}

void key_rows(Application& app, const std::string& key) {
  bool ok = true;
  app.push(bridge_message(key, "update_profiles", "profiles", profiles_text(1)), key, ok);
  app.to_front();
  for (std::size_t count : {1u, 1000u, 10000u}) {
    app.push(bridge_message(key, "update_macros", "macros", macros_text(count, 50)), key, ok);
    // The first presses after a push warm the caches and meet the old map being freed.
    constexpr int kWarmUp = 50, kPresses = 1000;
    std::vector<double> micros;
    app.pump();
    for (int i = 0; i < kWarmUp + kPresses; ++i) {
      sim::desktop().input().clear_logs();
      Steady::time_point start;
      app.press_into_waiting_loop(0x77, start);
      if (!sim::desktop().input().wait_for_send_input_batches(1)) {
        std::fprintf(stderr, "no input was synthesised\n");
        app.end_wait();
        break;
      }
      // Up to the moment the input was sent, not until this thread noticed.
      const auto sent = sim::desktop().input().send_input_log().front().sent;
      if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(sent - start).count());
      app.backend().sync();
      app.press(0x77, true);
      ks::wait_for_plays_to_end();
      sim::desktop().input().wait_idle();
      app.pump();
      app.backend().clear_events();
    }
    if (micros.empty()) continue;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
      return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    add(fmt::format("key to first input, {} macros of 50 steps", count),
        fmt::format("p50 {:.0f} us, p99 {:.0f} us ({} presses; load {:.1f}; {})", at(0.5), at(0.99), micros.size(),
                    load_now(), priority_said()),
        "p99 < 1 ms", at(0.99) < 1000.0);
  }
}

void push_rows(Application& app, const std::string& key) {
  struct Push {
    const char* command;
    const char* arg;
    std::size_t count;
    std::size_t steps;  // macros only
  };
  const Push pushes[] = {
      {"update_profiles", "profiles", 1'000, 0},   {"update_profiles", "profiles", 10'000, 0},
      {"update_profiles", "profiles", 100'000, 0}, {"update_macros", "macros", 1'000, 50},
      {"update_macros", "macros", 10'000, 50},     {"update_macros", "macros", 100'000, 5},
  };
  for (const Push& p : pushes) {
    std::string message;
    {
      const std::string text = p.steps ? macros_text(p.count, p.steps) : profiles_text(p.count);
      message = bridge_message(key, p.command, p.arg, text);
    }
    double reference;
    {
      const auto start = Steady::now();
      json parsed = json::parse(message);
      reference = micros_since(start);
    }
    // The same push several times, as the interface repeats them: the first also meets the
    // parser's buffers growing to the text's size; the median is the figure.
    constexpr int kPushes = 5;
    bool ok = true;
    std::vector<double> took_all, parse_all;
    for (int i = 0; i < kPushes && ok; ++i) {
      double parse = 0;
      took_all.push_back(app.push(message, key, ok, &parse));
      parse_all.push_back(parse);
    }
    const double first = took_all.front();
    std::sort(took_all.begin(), took_all.end());
    std::sort(parse_all.begin(), parse_all.end());
    const double took = took_all[took_all.size() / 2];
    const double parse = parse_all[parse_all.size() / 2];
    const std::string what =
        p.steps ? fmt::format("{} x {} steps", p.count, p.steps) : fmt::format("{} x 5 mappings", p.count);
    const bool goal_size = p.count == 10'000;
    add(fmt::format("{} {}, text to reply", p.command, what),
        fmt::format("{} (first {}; parse {}; plain parse {}, {:.0f} MiB){}", ms(took), ms(first), ms(parse),
                    ms(reference), message.size() / 1048576.0, ok ? "" : " FAILED"),
        goal_size ? "< 50 ms" : "-", ok && (!goal_size || took < 50'000.0));
  }
}

}  // namespace

// Arguments name the parts to measure (hook, play, keys, push), run in that order; none: all
// of them. Keys need hook or play before them (their first use of the input hooks). Options
// (`make bench` passes the benchmark library's) are ignored.
int main(int argc, char** argv) {
  std::vector<std::string_view> parts;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') parts.emplace_back(argv[i]);
  const auto wanted = [&](std::string_view part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  std::fprintf(stderr, "measuring (Release build expected; other work on the machine shows in the figures)\n");
  const auto load = load_now;
  const double load_before = load();
  // As the application asks on a desktop (shell/gtk/desktop.cpp), before its input threads start.
  pf::set_input_priority_request(vornic::platform::linux::realtime_kit_request(note_priority, note_priority));
  if (wanted("hook")) hook_rows();
  if (wanted("play")) play_rows();
  if (wanted("keys") || wanted("push")) {
    Application app;
    const std::string key = "bench-key";
    if (wanted("keys")) key_rows(app, key);
    if (wanted("push")) push_rows(app, key);
  }
  // Every figure here is wall-clock time: other work on the machine weighs on it.
  add("machine load (1-minute average, at the start and the end)",
      fmt::format("{:.1f}, {:.1f} on {} cores", load_before, load(), std::thread::hardware_concurrency()), "-", true);
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.measure.size());
  std::size_t fwidth = 0;
  for (const Row& r : rows) fwidth = std::max(fwidth, r.figure.size());
  std::printf("\n%-*s  %-*s  %-20s  %s\n", static_cast<int>(width), "measure", static_cast<int>(fwidth), "figure",
              "goal", "met");
  for (const Row& r : rows)
    std::printf("%-*s  %-*s  %-20s  %s\n", static_cast<int>(width), r.measure.c_str(), static_cast<int>(fwidth),
                r.figure.c_str(), r.goal.c_str(), r.goal == "-" ? "" : (r.met ? "yes" : "NO"));
  return 0;
}
