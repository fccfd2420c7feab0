// Record pushes as a user makes them: the application in its real window (WebKitGTK, the
// built interface) on a display of its own (Xvfb with openbox), the page writing the push
// and the core answering it. Rows:
//   - a save of one macro among 10,000 of 50 steps, and among 100,000 of 5, as the interface's
//     sync makes it, by the interface's own code (its record pushes and macro writer): the
//     records changed since the last set the core took, each record's text written once per
//     record object. From the page's call to the core's reply reaching the page, in wall time
//     and in the processor time of the program and the web view's processes summed; the
//     saved macro is a new object in a new list, as the service's answer put in the page's
//     cached list is. The first save, 2.5 s after the load, and the median of the next ones,
//     back to back; beside them, the load push at sign-in, which writes every record;
//   - a physical key (XTest) to the first key of its macro arriving in another program's
//     window, p99, while the page pushes the whole 10,000 x 50 again and again, and with no
//     push; each also with a busy loop per core, once with the display server at the normal
//     priority and once at real-time priority, as a desktop's compositor asks for its input
//     handling. The input threads ask for real-time priority (the rows say what they were
//     given); the window in front and the thread pressing the keys are measurement apparatus
//     and read at real-time priority. Each row gives where the slowest 1% of its keys spent
//     their time (to our capture, ours, to the window), the log every leg of each of them;
//   - the program's resident memory after a push (of the records, then of an empty set)
//     against before, and its peak during a 10,000 x 50 push above idle;
//   - with 100 scripts logging as fast as they can, the page's command answers (p99) and its
//     stop_script and stop_all_scripts, to no script running.
// A plain program: each figure is one measurement at its size. Arguments name the parts to
// measure (saves, keys, flood); none: all of them.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_rows.h"
#include "core/keystroke.h"
#include "hooks/input_manager.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/key_trace.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/realtime_kit.h"
#include "platform/processes.h"
#include "platform/thread_priority.h"
#include "platform/x11/install.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/parsed_args.h"

#include <gtk/gtk.h>

// After the program's own headers: X11's macros (Status, None) would clash with them.
#include "x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vornic;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::Children;
using bench::kReleased;
using bench::read_stamp;
using bench::spawn;
using bench::wait_for_window_manager;
using bench::window_program;

constexpr const char* kFrontProgram = "qv_bench_push_front";
constexpr const char* kFrontOption = "--front-window";
constexpr const char* kMacro = "6b1e0c2a-4f3d-4a8e-9c71-0d2f5e8a3b14";
constexpr const char* kProfile = "a0c4e2f1-7b3d-4c59-8e16-2f9d0b7a5c38";
// The display server's real-time priority in the rows that give it one: that of the input
// threads (platform/linux/realtime_kit.h), as a compositor's input thread sits beside them.
constexpr int kDisplayPriority = 10;

// The process's resident and peak resident memory in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::stod(line.substr(want.size())) / 1024.0;
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The small blocks the allocator has handed out and not had back, in MiB: what the records
// hold, without the free memory kept ready for the next push or the parsers' own mappings.
double in_use_mib() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

// The page's side: records made in the page (not timed), pushed through window.quorvanel.
constexpr const char* kPageHelpers = R"JS(
  const uuid = (i) => i.toString(16).padStart(8, "0") + "-0000-4000-8000-" + i.toString(16).padStart(12, "0");
  // A list as the page's query cache holds it.
  window.__benchMacros = (count, steps, extra) => {
    const macros = [];
    for (let i = 0; i < count; i++) {
      const id = uuid(i);
      const content = [];
      for (let s = 0; s < steps; s++)
        content.push({ event_type: "Keyboard", data: { scan_code: 48, virtual_key: 66, flags: s % 2 ? 128 : 0, delay: 0, device_id: null }, delay: 0 });
      macros.push({ id, name: "Macro " + i, description: null, content });
    }
    if (extra) macros.push(extra);
    return macros;
  };
  window.__benchPush = async (command, args) => {
    const t0 = performance.now();
    await window.quorvanel.invoke(command, args);
    return performance.now() - t0;
  };
  // A save as the interface's sync makes it, by its own code (window.__PushedRecords): the
  // records changed since the last set the core took, or the whole set; each record's text
  // written once per record object by the interface's macro writer (window.__macroText).
  const pushes = new window.__PushedRecords("macros", window.__macroText);
  window.__benchSave = async (list, whole) => {
    const t0 = performance.now();
    const push = pushes.next(list, { whole });
    const answer = await window.quorvanel.invokeJson(push.base === undefined ? "update_macros" : "patch_macros", push.texts);
    push.took(answer);
    const ms = performance.now() - t0;
    let chars = 0;
    for (const t of push.texts) chars += t.length;
    return { ms, changes: push.base !== undefined, records: push.changed + push.removed, chars };
  };
  // A macro saved: the service's answer (a new object of the record) takes its place in the
  // cached list, which is a new list.
  window.__benchEdit = (holder, n) => {
    const list = holder.macros;
    const at = (n * 7919) % list.length;
    const saved = structuredClone(list[at]);
    saved.name = "Edited " + n;
    holder.macros = list.map((m, i) => (i === at ? saved : m));
    return true;
  };
  // 100 scripts logging as fast as they can, started from the page; meanwhile the page's
  // calls of a command, its frames, and then the stops, as the page sends them.
  window.__benchFlood = async (count, ms) => {
    const q = window.quorvanel;
    const ids = [];
    for (let i = 0; i < count; i++) {
      const id = "00000000-0000-4000-9000-" + (i + 1).toString(16).padStart(12, "0");
      ids.push(id);
      await q.invoke("run_script", { scriptId: id, scriptBody: "let i = 0; for (;;) Console.Log('line ' + i++);" });
    }
    const by = performance.now() + 30000;
    while ((await q.invoke("get_running_script_count")) < count && performance.now() < by)
      await new Promise((r) => setTimeout(r, 20));
    let frames = true, last = performance.now(), gap = 0;
    const frame = (now) => { gap = Math.max(gap, now - last); last = now; if (frames) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    const samples = [];
    const end = performance.now() + ms;
    while (performance.now() < end) {
      const t0 = performance.now();
      await q.invoke("get_running_script_count");
      samples.push(performance.now() - t0);
    }
    frames = false;
    const t0 = performance.now();
    await q.invoke("stop_script", { scriptId: ids[0] });
    const stopOne = performance.now() - t0;
    await q.invoke("stop_all_scripts");
    let left = -1;
    const until = performance.now() + 30000;
    while (performance.now() < until) {
      left = await q.invoke("get_running_script_count");
      if (left === 0) break;
      await new Promise((r) => setTimeout(r, 5));
    }
    samples.sort((a, b) => a - b);
    return { calls: samples.length, p50: samples[samples.length >> 1], p99: samples[Math.min(samples.length - 1, Math.floor(samples.length * 0.99))],
             gap, stopOne, stopped: performance.now() - t0, left };
  };
  return true;
)JS";

std::string say_b_macro() {
  auto key = [](int flags) {
    return fmt::format(
        R"({{"event_type":"Keyboard","data":{{"scan_code":48,"virtual_key":66,"flags":{},"delay":0,"device_id":null}},"delay":0}})",
        flags);
  };
  return fmt::format(R"({{"id":"{0}","name":"Say B","description":null,"content":[{1},{2}]}})", kMacro, key(0),
                     key(128));
}

std::string bench_profile(const std::string& exe) {
  return fmt::format(
      R"({{"{0}":{{"id":"{0}","name":"Bench","file_path":"{1}","mappings":[{{"key":{{"version":1,"display":"F8",)"
      R"("modifier_flags":0,"modifiers":[],"trigger":{{"kind":"keyboard","display":"F8","data":[{{"scan_code":66,)"
      R"("virtual_key":119,"flags":0,"delay":0,"device_id":null}}]}}}},"block_input":true,"resource_id":"{2}",)"
      R"("resource_type":"Macro","mode":"once"}}]}}}})",
      kProfile, exe, kMacro);
}

// Processor time in ms the program (every thread) and the web view's processes (each thread
// of every process under this one whose name begins "WebKit") have spent so far: the sum over
// the processes a push runs through, which shared cores inflate far less than the wall clock.
struct Cpu {
  double program = 0, page = 0;
  double total() const { return program + page; }
};
Cpu process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  Cpu total{ms(usage.ru_utime) + ms(usage.ru_stime), 0};
  // The processes under this one: parents read from each process's stat.
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    pid_t ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1) continue;
    parents.emplace_back(static_cast<pid_t>(std::stoi(name)), ppid);
    names.push_back(stat.substr(open + 1, close - open - 1));
  }
  std::vector<pid_t> ours{getpid()};
  for (std::size_t grew = 1; grew != 0;) {
    grew = 0;
    for (const auto& [pid, ppid] : parents)
      if (std::find(ours.begin(), ours.end(), ppid) != ours.end() &&
          std::find(ours.begin(), ours.end(), pid) == ours.end()) {
        ours.push_back(pid);
        ++grew;
      }
  }
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const pid_t pid = parents[i].first;
    if (pid == getpid() || !names[i].starts_with("WebKit") || std::find(ours.begin(), ours.end(), pid) == ours.end())
      continue;
    // Each thread's time on a processor in ns (schedstat), finer than the clock ticks of stat.
    std::error_code failed;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", failed)) {
      std::ifstream in(task.path() / "schedstat");
      unsigned long long ns = 0;
      if (in >> ns) total.page += static_cast<double>(ns) / 1e6;
    }
  }
  return total;
}

// One save: its wall time from the page's call to the core's reply reaching the page, the
// processor time of both sides meanwhile, and what it sent.
struct Save {
  double ms = 0;
  double cpu_ms = 0;
  double page_cpu_ms = 0;  // of it, the web view's processes
  bool changes = false;    // a push of changes (else the whole set)
  int records = 0;         // records sent or removed
  double chars = 0;        // the text handed to the bridge
};

class Page {
 public:
  explicit Page(shell::gtk::GtkBackend* backend) : backend_(backend) {}
  // The JSON text the body's async function resolved to, or the error.
  Result<std::string> run(const std::string& body, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    backend_->run_in_page("main", body, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(limit) != std::future_status::ready) return err("the page did not answer in time");
    return future.get();
  }
  // Milliseconds from the page's call to the core's reply reaching it.
  Result<double> push(const std::string& command, const std::string& args_js) {
    auto r = run("return await window.__benchPush(" + json(command).dump() + ", " + args_js + ");");
    if (!r) return err(r.error());
    auto value = json::parse(*r, nullptr, false);
    if (!value.is_number()) return err("no time: " + *r);
    return value.get<double>();
  }
  // A save of the macro list `list_js` as the interface's sync makes it (`whole`: the whole
  // set, as at sign-in), with the processor time the program and the page's processes spent
  // from the call to the reply.
  Result<Save> save(const std::string& list_js, bool whole = false) {
    const Cpu cpu0 = process_cpu_ms();
    auto r = run("return await window.__benchSave(" + list_js + (whole ? ", true" : ", false") + ");");
    const Cpu cpu1 = process_cpu_ms();
    if (!r) return err(r.error());
    auto value = json::parse(*r, nullptr, false);
    if (!value.is_object() || !value.contains("ms") || !value["ms"].is_number()) return err("no time: " + *r);
    return Save{value["ms"].get<double>(),     cpu1.total() - cpu0.total(), cpu1.page - cpu0.page,
                value.value("changes", false), value.value("records", 0),   value.value("chars", 0.0)};
  }
  // A save of the `n`th edit of one macro of the list the holder `holder_js` keeps (the edit
  // itself not timed).
  Result<Save> save_edit(const std::string& holder_js, int n) {
    if (auto r = run("return window.__benchEdit(" + holder_js + ", " + std::to_string(n) + ");"); !r)
      return err(r.error());
    settle();
    return save(holder_js + ".macros");
  }
  // Until what an earlier push left running is done (the core freeing a replaced set and
  // making memory ready for the next, the page's collector): both processes near idle, at
  // most 30 s. A user's save comes seconds after the one before; the save is what is timed.
  static void settle() {
    const auto until = Clock::now() + std::chrono::seconds(30);
    Cpu before = process_cpu_ms();
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const Cpu now = process_cpu_ms();
      const bool idle = now.total() - before.total() < 25;
      before = now;
      if (idle) return;
    }
  }

 private:
  shell::gtk::GtkBackend* backend_;
};

// What the input threads were given when they asked for real-time priority, for the key rows:
// the threads that were given the same, named together.
std::mutex g_priority_mu;
std::vector<std::string> g_priority_notes;
void note_priority(const std::string& text) {
  std::lock_guard lk(g_priority_mu);
  g_priority_notes.push_back(text);
}
std::string priority_said() {
  std::lock_guard lk(g_priority_mu);
  if (g_priority_notes.empty()) return "the input threads had no answer to their priority yet";
  std::vector<std::pair<std::string, std::string>> given;  // what, which threads
  for (const auto& n : g_priority_notes) {
    const auto at = n.find(" runs ");
    const std::string who = at == std::string::npos ? std::string() : n.substr(0, at);
    const std::string what = at == std::string::npos ? n : n.substr(at + 6);
    auto it = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == what; });
    if (it == given.end())
      given.emplace_back(what, who);
    else if (!who.empty())
      it->second += ", " + who;
  }
  std::string out;
  for (const auto& [what, who] : given) out += (out.empty() ? "" : "; ") + (who.empty() ? what : who + ": " + what);
  return out;
}

// One process per core spinning at the normal priority until the object goes.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // The desktop's other work: never the priority of the thread that made it.
        const sched_param normal{};
        (void)sched_setscheduler(0, SCHED_OTHER, &normal);
        (void)setpriority(PRIO_PROCESS, 0, 0);
        for (;;) __asm__ volatile("" ::: "memory");
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Every thread of process `pid` at `policy` and `priority` (0 for SCHED_OTHER); what the
// system said, empty when it was done.
std::string set_process_priority(pid_t pid, int policy, int priority) {
  std::error_code failed;
  std::string why;
  int threads = 0;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", failed)) {
    sched_param p{};
    p.sched_priority = priority;
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename()));
    if (sched_setscheduler(tid, policy | (policy == SCHED_OTHER ? 0 : SCHED_RESET_ON_FORK), &p) != 0)
      why = std::strerror(errno);
    ++threads;
  }
  if (threads == 0) return "its threads cannot be read";
  return why;
}

// The measuring thread (it presses the keys and reads the window's notes) at real-time
// priority while it lives, as the keyboard's own events come: measurement apparatus, like the
// window in front, so that what is timed is the path, not this thread's turn on a core.
class RealtimeHere {
 public:
  RealtimeHere() {
    sched_param p{};
    p.sched_priority = kApparatusPriority;
    given_ = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
  }
  ~RealtimeHere() {
    const sched_param normal{};
    if (given_) (void)sched_setscheduler(0, SCHED_OTHER, &normal);
  }
  RealtimeHere(const RealtimeHere&) = delete;
  RealtimeHere& operator=(const RealtimeHere&) = delete;
  bool given() const { return given_; }
  static constexpr int kApparatusPriority = 10;

 private:
  bool given_ = false;
};

// One key's way, CLOCK_MONOTONIC ns (the display server's times in ms): pressed and flushed
// by this program, the input path's stages (platform::key_trace), and the B's arrival in the
// window in front with the server's time of it.
struct KeyWay {
  std::int64_t pressed = 0, flushed = 0, arrived = 0, server_out_ms = 0;
  std::array<std::int64_t, platform::key_trace::kStageCount> stages{};
  std::int64_t total() const { return arrived - pressed; }
};

// The legs of a key's way. The server's times count whole milliseconds, so the legs either
// side of one are each off by up to 1 ms (their sum is not).
struct Leg {
  const char* name;
  std::int64_t (*from)(const KeyWay&);
  std::int64_t (*to)(const KeyWay&);
};
namespace kt = platform::key_trace;
constexpr Leg kLegs[] = {
    {"send", [](const KeyWay& w) { return w.pressed; }, [](const KeyWay& w) { return w.flushed; }},
    {"X in", [](const KeyWay& w) { return w.flushed; },
     [](const KeyWay& w) { return w.stages[kt::kServerTime] * 1'000'000; }},
    {"to capture", [](const KeyWay& w) { return w.stages[kt::kServerTime] * 1'000'000; },
     [](const KeyWay& w) { return w.stages[kt::kCaptured]; }},
    {"to hook", [](const KeyWay& w) { return w.stages[kt::kCaptured]; },
     [](const KeyWay& w) { return w.stages[kt::kHooked]; }},
    {"hook", [](const KeyWay& w) { return w.stages[kt::kHooked]; },
     [](const KeyWay& w) { return w.stages[kt::kChannel]; }},
    {"to dispatcher", [](const KeyWay& w) { return w.stages[kt::kChannel]; },
     [](const KeyWay& w) { return w.stages[kt::kDispatched]; }},
    {"to play", [](const KeyWay& w) { return w.stages[kt::kDispatched]; },
     [](const KeyWay& w) { return w.stages[kt::kSending]; }},
    {"xtest", [](const KeyWay& w) { return w.stages[kt::kSending]; },
     [](const KeyWay& w) { return w.stages[kt::kFlushed]; }},
    {"X out", [](const KeyWay& w) { return w.stages[kt::kFlushed]; },
     [](const KeyWay& w) { return w.server_out_ms * 1'000'000; }},
    {"to window", [](const KeyWay& w) { return w.server_out_ms * 1'000'000; },
     [](const KeyWay& w) { return w.arrived; }},
};
// The same way in three parts with no server time between: to our capture (this program's
// send and the display server), ours (capture to our input flushed), and to the window
// (the display server and the window in front).
constexpr Leg kParts[] = {
    {"to our capture", [](const KeyWay& w) { return w.pressed; },
     [](const KeyWay& w) { return w.stages[kt::kCaptured]; }},
    {"ours", [](const KeyWay& w) { return w.stages[kt::kCaptured]; },
     [](const KeyWay& w) { return w.stages[kt::kFlushed]; }},
    {"to the window", [](const KeyWay& w) { return w.stages[kt::kFlushed]; },
     [](const KeyWay& w) { return w.arrived; }},
};

// The mean of each leg over ways[begin, end), in us.
template <std::size_t N>
std::string leg_means(const std::vector<KeyWay>& ways, std::size_t begin, std::size_t end, const Leg (&legs)[N],
                      const char* between) {
  std::string out;
  for (const Leg& leg : legs) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t a = leg.from(ways[i]), b = leg.to(ways[i]);
      if (a <= 0 || b <= 0) continue;
      sum += static_cast<double>(b - a) / 1000.0;
      ++n;
    }
    out += (out.empty() ? "" : between) +
           (n ? fmt::format("{} {:.0f}", leg.name, sum / static_cast<double>(n)) : fmt::format("{} -", leg.name));
  }
  return out;
}

// The median of each leg over ways[begin, end), in us: for the row, where one key that
// waited far longer than the rest would make a mean say little of the others.
template <std::size_t N>
std::string leg_medians(const std::vector<KeyWay>& ways, std::size_t begin, std::size_t end, const Leg (&legs)[N]) {
  std::string out;
  for (const Leg& leg : legs) {
    std::vector<double> us;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t a = leg.from(ways[i]), b = leg.to(ways[i]);
      if (a > 0 && b > 0) us.push_back(static_cast<double>(b - a) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    out += (out.empty() ? "" : ", ") +
           (us.empty() ? fmt::format("{} -", leg.name) : fmt::format("{} {:.0f}", leg.name, us[us.size() / 2]));
  }
  return out;
}

// Sorted by their time, the slowest last: where the slowest 1% went, for the row, and
// every leg of every one of them, for the log.
std::size_t slowest_from(const std::vector<KeyWay>& ways) {
  return ways.size() - std::max<std::size_t>(1, ways.size() / 100);
}
std::string where_the_time_went(const std::vector<KeyWay>& ways) {
  if (ways.empty()) return "  no keys\n";
  const std::size_t slow = slowest_from(ways);
  std::string out = "  all keys, mean us: " + leg_means(ways, 0, ways.size(), kLegs, ", ") +
                    "\n  slowest 1%, mean us: " + leg_means(ways, slow, ways.size(), kLegs, ", ") + "\n";
  for (std::size_t i = slow; i < ways.size(); ++i)
    out += fmt::format("    {:.0f} us: {}\n", static_cast<double>(ways[i].total()) / 1000.0,
                       leg_means(ways, i, i + 1, kLegs, ", "));
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int run_bench(const std::function<bool(std::string_view)>& wanted) {
  Children children;
  const char* measure_save = "save of a macro among 10,000 x 50, page to the core's reply (real window)";
  const char* measure_save_big = "save of a macro among 100,000 x 5, page to the core's reply (real window)";
  const char* measure_load = "load push of 10,000 x 50 at sign-in, every record written (real window)";
  const char* measure_load_big = "load push of 100,000 x 5 at sign-in, every record written (real window)";
  struct KeyRow {
    const char* measure;
    bool pushes, busy, display_realtime;
    double goal_ms;
    const char* goal;
  };
  const KeyRow key_rows[] = {
      {"key to first input during 10,000 x 50 pushes (real window, X11)", true, false, false, 5,
       "p99 < 5 ms, none lost"},
      {"key to first input, no push (real window, X11)", false, false, false, 1, "p99 < 1 ms, none lost"},
      {"key to first input during pushes, a busy loop per core, display server at normal priority (real window, X11)",
       true, true, false, 5, "p99 < 5 ms, none lost"},
      {"key to first input, no push, a busy loop per core, display server at normal priority (real window, X11)", false,
       true, false, 1, "p99 < 1 ms, none lost"},
      {"key to first input during pushes, a busy loop per core, display server real-time as a desktop's (real window, "
       "X11)",
       true, true, true, 5, "p99 < 5 ms, none lost"},
      {"key to first input, no push, a busy loop per core, display server real-time as a desktop's (real window, X11)",
       false, true, true, 1, "p99 < 1 ms, none lost"},
  };
  const char* measure_after = "memory after a 10,000 x 50 push, then an empty one, above before";
  const char* measure_peak = "peak memory of a 10,000 x 50 push above idle";
  const auto give_up = [&](const std::string& why) {
    for (auto [m, g] : {std::pair{measure_save, "< 50 ms CPU (both processes), < 300 ms"},
                        {measure_save_big, "< 50 ms CPU (both processes), < 300 ms"},
                        {measure_after, "< 50 MiB"},
                        {measure_peak, "< 3x records"}})
      bench::table_row_not_measured(m, why, g);
    for (const KeyRow& r : key_rows) bench::table_row_not_measured(r.measure, why, r.goal);
    std::fprintf(stderr, "page push bench: %s\n", why.c_str());
    return 1;
  };

  // The display, with a window manager: the profile follows the window in front.
  const std::string display = bench::start_display(children, "1280x800x24");
  if (display.empty()) return give_up("Xvfb did not start");
  const pid_t display_pid = children.pids.back();
  children.pids.push_back(spawn({"openbox", "--sm-disable"}, display, -1));
  if (!wait_for_window_manager(display)) return give_up("openbox did not start");

  // A home of its own: no setting, token or instance of the user's is met.
  const fs::path home = fs::temp_directory_path() / fmt::format("qv-push-bench-{}", getpid());
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  struct RemoveHome {
    fs::path path;
    ~RemoveHome() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_home{home};

  int win[2];
  if (pipe(win) != 0) return give_up("pipe");
  // Under a name of this run's: another run's program in front is never overwritten.
  const std::string front_name = fmt::format("{}-{}", kFrontProgram, getpid());
  const fs::path front = home / front_name;
  std::error_code copy_failed;
  fs::copy_file("/proc/self/exe", front, fs::copy_options::overwrite_existing, copy_failed);
  if (copy_failed) return give_up("could not copy the program in front");
  children.pids.push_back(
      spawn({front.string(), kFrontOption, display, std::to_string(win[1]), "server-time"}, "", win[1]));
  // The window in front reads its keys at real-time priority: it is measurement apparatus,
  // and its turn on a busy core is no part of the path.
  bool apparatus_realtime =
      set_process_priority(children.pids.back(), SCHED_FIFO, RealtimeHere::kApparatusPriority).empty();
  close(win[1]);
  std::int64_t window = 0;
  if (!read_stamp(win[0], window, 20000)) return give_up("the window in front did not start");

  static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
  platform::set_processes_backend(processes);
  // The input threads ask for real-time priority as the application's do.
  platform::set_input_priority_request(platform::linux::realtime_kit_request(note_priority, note_priority));
  const auto started = platform::x11::install(display, {});
  if (!started.running) return give_up(started.why);

  // The toolkit lives on the loop's thread from its start: the window is made there too.
  std::promise<shell::gtk::GtkBackend*> made;
  std::thread loop([&made] {
    if (!gtk_init_check(nullptr, nullptr)) {
      made.set_value(nullptr);
      return;
    }
    auto backend = std::make_unique<shell::gtk::GtkBackend>(shell::gtk::GtkOptions{});
    made.set_value(backend.get());
    RunOptions options;
    options.backend = std::move(backend);
    options.on_exit = [](const shell::App& app) { app.release(); };
    (void)run_to_exit(std::move(options));
  });
  shell::gtk::GtkBackend* gtk = made.get_future().get();
  if (gtk == nullptr) {
    loop.join();
    return give_up("the toolkit found no display");
  }
  struct Join {
    std::thread& t;
    shell::gtk::GtkBackend* gtk;
    // The loop is asked to end; the process ends right after the figures (see main), so
    // the shutdown of the input side is not waited for.
    ~Join() {
      gtk->exit(0);
      t.detach();
    }
  } join{loop, gtk};

  Page page(gtk);
  // The page is there once its bridge is.
  const auto until = Clock::now() + std::chrono::seconds(90);
  bool ready = false;
  while (!ready && Clock::now() < until) {
    auto r = page.run("return typeof window.quorvanel === 'object' && document.readyState === 'complete';",
                      std::chrono::seconds(10));
    ready = r && *r == "true";
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!ready) return give_up("the page did not load in the window");
  // The interface's macro writer and its record pushes, modules compiled from its source:
  // their exports become functions of a script.
  const auto module = [&](const char* path, const char* exported, const char* global) -> Result<bool> {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string code = text.str();
    if (code.empty()) return err(std::string("not compiled: ") + path);
    code.insert(0, "\n");
    for (std::size_t at; (at = code.find("\nexport ")) != std::string::npos;) code.erase(at + 1, 7);
    auto r =
        page.run(fmt::format("window.{} = (() => {{\n{}\nreturn {};\n}})(); return true;", global, code, exported));
    if (!r) return err(r.error());
    return true;
  };
  if (auto r = module(QV_MACRO_TEXT_JS, "macroText", "__macroText"); !r)
    return give_up("the interface's macro writer: " + r.error());
  if (auto r = module(QV_RECORD_PUSHES_JS, "PushedRecords", "__PushedRecords"); !r)
    return give_up("the interface's record pushes: " + r.error());
  if (auto r = page.run(kPageHelpers); !r) return give_up("the page's helpers: " + r.error());
  while (hooks::INPUT_HOOK_THREAD_ID.load() == 0 || hooks::WINDOW_TRACKER_THREAD_ID.load() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string extra = say_b_macro();
  const auto macros_js = [&](int count, int steps) {
    return fmt::format("{{ macros: window.__benchMacros({}, {}, {}) }}", count, steps, extra);
  };
  // The records are made once, in the page, before any clock runs.
  if (auto r = page.run("window.__big = " + macros_js(10000, 50) + "; window.__huge = " + macros_js(100000, 5) +
                        "; return JSON.stringify(window.__big).length;");
      !r) {
    return give_up("making the records: " + r.error());
  }

  if (!wanted("saves")) {
    // The keys' macro is among the records.
    if (auto t = page.save("window.__big.macros", true); !t) return give_up("the 10,000 x 50 push: " + t.error());
  } else {
    // Memory: idle after an empty push, then through a push of the records and an empty one.
    if (auto t = page.save("[]", true); !t) return give_up("an empty push: " + t.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = status_mib("VmRSS");
    const double idle_in_use = in_use_mib();
    reset_peak();
    auto load = page.save("window.__big.macros", true);
    if (!load) return give_up("the 10,000 x 50 push: " + load.error());
    const double peak = status_mib("VmHWM");
    // The text the load handed over (its steps as lists).
    const double text_mib = load->chars / (1 << 20);
    // A user's first save comes seconds after the records arrived at sign-in: the pause lets
    // what follows a load run as it does for the user (the core lets the spare parsers go after
    // 2 s and makes memory ready for the next set; the page's collector runs).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The records alone: the parsers' buffers kept for a next push of the same size go first.
    shell::ParsedArgs::release_spares_after(shell::ParsedArgs::parses_begun());
    const double held = in_use_mib();
    int edits = 0;
    // The first save after the load and the next ones back to back.
    const auto saves_of = [&](const char* holder, int next) -> Result<std::vector<Save>> {
      std::vector<Save> out;
      for (int i = 0; i < 1 + next; ++i) {
        auto t = page.save_edit(holder, ++edits);
        if (!t) return err(t.error());
        out.push_back(*t);
      }
      return out;
    };
    auto saves = saves_of("window.__big", 5);
    if (!saves) return give_up("the 10,000 x 50 saves: " + saves.error());
    if (auto t = page.save("[]", true); !t) return give_up("an empty push: " + t.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double after = status_mib("VmRSS");
    const double records_mib = std::max(0.0, held - idle_in_use);

    auto load_big = page.save("window.__huge.macros", true);
    if (!load_big) return give_up("the 100,000 x 5 push: " + load_big.error());
    auto big_saves = saves_of("window.__huge", 3);
    if (!big_saves) return give_up("the 100,000 x 5 saves: " + big_saves.error());

    double load_avg = 0;
    if (getloadavg(&load_avg, 1) != 1) load_avg = -1;
    // The figure a busy machine hardly moves is the processor time; the wall goal is a quiet
    // machine's, so it is shown beside the load and holds there.
    const auto save_row = [&](const char* measure, const std::vector<Save>& all) {
      const Save& first = all.front();
      std::vector<double> walls, cpus;
      bool changes = true;
      int records = 0;
      for (std::size_t i = 0; i < all.size(); ++i) {
        changes = changes && all[i].changes;
        records = std::max(records, all[i].records);
        if (i == 0) continue;
        walls.push_back(all[i].ms);
        cpus.push_back(all[i].cpu_ms);
      }
      const double worst_cpu = std::max(first.cpu_ms, median(cpus));
      const double worst_wall = std::max(first.ms, median(walls));
      bench::row(measure,
                 fmt::format(
                     "first {:.0f} ms ({:.1f} ms CPU, {:.1f} of it the page's), median {:.0f} ms ({:.1f} ms CPU); "
                     "{} of {} record{}, {:.0f} chars; load {:.1f}",
                     first.ms, first.cpu_ms, first.page_cpu_ms, median(walls), median(cpus),
                     changes ? "changes" : "WHOLE SET pushes", records, records == 1 ? "" : "s", first.chars, load_avg),
                 "< 50 ms CPU (both processes), < 300 ms", changes && worst_cpu < 50 && worst_wall < 300);
    };
    save_row(measure_save, *saves);
    save_row(measure_save_big, *big_saves);
    bench::row(measure_load, fmt::format("{:.0f} ms ({:.0f} ms CPU)", load->ms, load->cpu_ms), "-", true);
    bench::row(measure_load_big, fmt::format("{:.0f} ms ({:.0f} ms CPU)", load_big->ms, load_big->cpu_ms), "-", true);
    bench::row(measure_after, fmt::format("{:+.0f} MiB ({:.0f} -> {:.0f})", after - idle, idle, after), "< 50 MiB",
               after - idle < 50);
    bench::row(
        measure_peak,
        fmt::format("{:.0f} MiB; records {:.0f} MiB held, {:.0f} MiB as text", peak - idle, records_mib, text_mib),
        "< 3x records", peak - idle < 3 * records_mib);
  }

  // Keys while the page pushes: the macro set pushed holds the macro of F8.
  if (wanted("keys")) {
    if (auto t = page.push("update_profiles", "{ profiles: " + bench_profile(front_name) + " }"); !t)
      return give_up("the profile: " + t.error());
    Display* user = XOpenDisplay(display.c_str());
    vornic::bench::activate_window(user, static_cast<Window>(window));
    const KeyCode f8 = XKeysymToKeycode(user, XK_F8);
    // The profile follows the window in front once the grab is in place: a key gets through.
    bool through = false;
    std::int64_t stamp = 0;
    for (int i = 0; i < 100 && !through; ++i) {
      started.input->wait_settled(std::chrono::seconds(2));
      XTestFakeKeyEvent(user, f8, True, CurrentTime);
      XTestFakeKeyEvent(user, f8, False, CurrentTime);
      XFlush(user);
      through = read_stamp(win[0], stamp, 300) && stamp != kReleased;
      core::keystroke::wait_for_plays_to_end();
    }
    while (read_stamp(win[0], stamp, 100)) {
    }
    if (!through) {
      for (const KeyRow& r : key_rows)
        bench::table_row_not_measured(r.measure, "the macro's key never reached the window in front", r.goal);
    } else {
      const std::string priority = priority_said();
      // Each variant for 4 s: a p99 wants a few thousand keys. With pushes, 6 at least, back to
      // back; the busy loops are processes of their own at the normal priority, one per core,
      // as the desktop's other work would be.
      const auto keys_for = [&](const KeyRow& row) {
        // The display server runs as a desktop's does where the row says so: GNOME's and KDE's
        // compositors ask for real-time priority for their input handling.
        if (row.display_realtime) {
          if (const std::string why = set_process_priority(display_pid, SCHED_RR, kDisplayPriority); !why.empty()) {
            bench::table_row_not_measured(row.measure, "the display server was not given real-time priority: " + why,
                                          row.goal);
            return;
          }
        }
        BusyLoops loops(row.busy ? std::thread::hardware_concurrency() : 0);
        std::atomic<bool> measuring{true};
        std::atomic<int> pushes{0};
        std::thread pusher([&] {
          const auto stop_at = Clock::now() + std::chrono::seconds(4);
          if (!row.pushes) {
            while (Clock::now() < stop_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          } else {
            while (pushes.load() < 6 || Clock::now() < stop_at) {
              // Whole sets, as at sign-in: the longest work a push gives the core.
              if (!page.save("window.__big.macros", true)) break;
              ++pushes;
            }
          }
          measuring = false;
        });
        std::vector<KeyWay> ways;
        std::size_t lost = 0;
        {
          const RealtimeHere presser;
          apparatus_realtime = apparatus_realtime && presser.given();
          platform::key_trace::enable(true);
          while (measuring.load()) {
            platform::key_trace::reset();
            KeyWay way;
            way.pressed = platform::key_trace::now_ns();
            XTestFakeKeyEvent(user, f8, True, CurrentTime);
            XTestFakeKeyEvent(user, f8, False, CurrentTime);
            XFlush(user);
            way.flushed = platform::key_trace::now_ns();
            if (!read_stamp(win[0], way.arrived, 2000) || way.arrived == kReleased ||
                !read_stamp(win[0], way.server_out_ms, 2000)) {
              ++lost;
            } else {
              way.stages = platform::key_trace::read();
              ways.push_back(way);
            }
            core::keystroke::wait_for_plays_to_end();
            // The next key once this one's macro has ended in the window too, as a user's come.
            std::int64_t released = 0;
            if (!read_stamp(win[0], released, 2000) || released != kReleased) ++lost;
          }
          platform::key_trace::enable(false);
        }
        pusher.join();
        if (row.display_realtime) (void)set_process_priority(display_pid, SCHED_OTHER, 0);
        std::sort(ways.begin(), ways.end(), [](const KeyWay& a, const KeyWay& b) { return a.total() < b.total(); });
        std::fprintf(stderr, "%s: where the time went\n%s", row.measure, where_the_time_went(ways).c_str());
        double load_now = 0;
        (void)getloadavg(&load_now, 1);
        if (ways.empty()) {
          bench::row(row.measure, fmt::format("no key arrived ({} lost; load {:.1f})", lost, load_now), row.goal,
                     false);
          return;
        }
        const auto us = [&](std::size_t i) { return static_cast<double>(ways[i].total()) / 1000.0; };
        const double p50 = us(ways.size() / 2);
        const double p99 = us(std::min(ways.size() - 1, ways.size() * 99 / 100));
        bench::row(
            row.measure,
            fmt::format(
                "p50 {:.0f} us, p99 {:.0f} us ({} keys{}{}; load {:.1f}); the slowest 1%, median us: {}; "
                "display server {}; window in front and key presser {}; {}",
                p50, p99, ways.size(), row.pushes ? fmt::format(", {} pushes", pushes.load()) : std::string(),
                lost ? fmt::format(", {} LOST", lost) : std::string(), load_now,
                leg_medians(ways, slowest_from(ways), ways.size(), kParts),
                row.display_realtime ? fmt::format("real-time (SCHED_RR {}) as a desktop's asks", kDisplayPriority)
                                     : std::string("at normal priority"),
                apparatus_realtime
                    ? fmt::format("real-time (SCHED_FIFO {}, measurement apparatus)", RealtimeHere::kApparatusPriority)
                    : std::string("NOT all real-time (refused)"),
                priority),
            row.goal, p99 < row.goal_ms * 1000 && lost == 0);
      };
      for (const KeyRow& r : key_rows) keys_for(r);
    }
    XCloseDisplay(user);
  }

  // A log flood in the real window: the window answers and the stops get through.
  const char* measure_flood = "command answer p99 from the page while 100 scripts log flat out (real window)";
  const char* measure_flood_stop =
      "stop_script, then stop_all_scripts, from the page during the flood, to none running";
  if (!wanted("flood")) {
  } else if (auto r = page.run("return await window.__benchFlood(100, 3000);"); !r) {
    bench::table_row_not_measured(measure_flood, "the flood: " + r.error(), "p99 < 50 ms");
    bench::table_row_not_measured(measure_flood_stop, "the flood: " + r.error(), "< 1000 ms");
  } else {
    const json flood = json::parse(*r, nullptr, false);
    std::fprintf(stderr, "page push bench: the flood gave %s\n", r->c_str());
    const auto number = [&](const char* key) {
      return flood.is_object() && flood.contains(key) && flood.at(key).is_number() ? flood.at(key).get<double>() : -1.0;
    };
    const double p99 = number("p99"), stopped = number("stopped"), left = number("left");
    bench::row(measure_flood,
               fmt::format("p50 {:.1f} ms, p99 {:.1f} ms ({:.0f} calls; longest frame gap {:.0f} ms)", number("p50"),
                           p99, number("calls"), number("gap")),
               "p99 < 50 ms", p99 >= 0 && p99 < 50);
    bench::row(measure_flood_stop,
               fmt::format("{:.0f} ms (stop_script answered in {:.1f} ms){}", stopped, number("stopOne"),
                           left == 0 ? "" : fmt::format(", {:.0f} still running", left)),
               "< 1000 ms", left == 0 && stopped >= 0 && stopped < 1000);
  }
  platform::x11::uninstall();
  close(win[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == kFrontOption)
    window_program(argv[2], std::atoi(argv[3]), argc == 5 && std::string_view(argv[4]) == "server-time");
  // Arguments name the parts to measure (saves, keys, flood); none: all of them.
  std::vector<std::string_view> parts;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') parts.emplace_back(argv[i]);
  const int code = run_bench([&](std::string_view part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  });
  // The web view's objects abort when released by the exit handlers after their loop ended:
  // the figures are out by then, and the process ends here.
  std::fflush(nullptr);
  _exit(code);
}
