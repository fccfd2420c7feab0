// The script engine's figures, each over the whole path its name says and beside its goal:
//   - 100 scripts, each registering one handler, started with run_script and stopped with
//     stop_all_scripts, until the last script thread has ended: first as the first scripts a
//     fresh process runs (what a user meets at sign-in, nothing run before them), then in a
//     later round;
//   - a script busy in `while (true) {}` stopped with stop_script, from the stop to the end
//     of its thread;
//   - a CPU-bound workload of nine parts run as a script, beside JavaScriptCore's own shell
//     (jsc) running the same code in the same way: the goal, since what the script thread
//     adds is ours and the engine's speed is not; node (V8) beside it, without a goal. A
//     shell that is not installed fails the row, saying so.
// A plain program: each figure is one measurement.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_rows.h"
#include "bench_scripts.h"
#include "commands/scripts.h"
#include "context/context.h"
#include "lib.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"

namespace {

using namespace vornic;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

using bench::ms_since;
using bench::row;

using bench::script_id;

// Waits for the n-th "script-log" since the last clear and gives its message.
std::string nth_log(shell::headless::HeadlessBackend& backend, std::size_t n) {
  if (!backend.wait_for_events("script-log", n, std::chrono::seconds(60))) return {};
  return Json::parse(backend.events_named("script-log")[n - 1].payload)[1]["message"].get<std::string>();
}

// Each script registers one handler and waits for events in its event loop until stopped.
// A later round: scripts ran in this process before.
void start_and_stop_100(shell::headless::Harness& harness, const commands::ScriptEnginePtr& engine) {
  {
    // The same 100 scripts ending by themselves: the cost of a start and an end alone.
    harness.backend().clear_events();
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) (void)commands::run_script(script_id(i), "Console.Log('up')", std::nullopt, engine);
    const bool ended = scripting::wait_for_script_threads_to_end(std::chrono::seconds(60));
    fmt::print("{:<58} {:>14}   {}\n", "100 scripts started that end by themselves",
               fmt::format("{:.1f} ms", ms_since(start)), ended ? "" : "(threads left)");
  }
  constexpr int kScripts = 100;
  auto& backend = harness.backend();
  backend.clear_events();
  const auto start = Clock::now();
  for (int i = 0; i < kScripts; ++i)
    (void)commands::run_script(script_id(i), "HID.OnRawEvent(() => {}); Console.Log('up')", std::nullopt, engine);
  const bool all_up = backend.wait_for_events("script-log", kScripts, std::chrono::seconds(60));
  engine->stop_all();
  const bool ended = scripting::wait_for_script_threads_to_end(std::chrono::seconds(60));
  const double total = ms_since(start);
  row("100 scripts started and stopped, a later round (all threads ended)", fmt::format("{:.1f} ms", total),
      "< 1000 ms", all_up && ended && total < 1000);
}

double cpu_ms(int who);

// The first scripts of a fresh process, through the commands as the page sends them: 100
// run_script calls sent at once, then stop_all_scripts once every script is up, to the last
// thread's end. Nothing ran before: what the first round pays for once is in the figure. The
// parts are printed beside the total: the answers to the starts, the scripts up, the stop.
void start_and_stop_100_first_round(shell::headless::Harness& harness) {
  constexpr int kScripts = 100;
  auto& backend = harness.backend();
  backend.clear_events();
  const double cpu_before = cpu_ms(RUSAGE_SELF);
  const auto start = Clock::now();
  std::vector<std::future<shell::Reply>> starts;
  for (int i = 0; i < kScripts; ++i)
    starts.push_back(backend.invoke("run_script", Json{{"scriptId", script_id(200 + i)},
                                                       {"scriptBody", "HID.OnRawEvent(() => {}); Console.Log('up')"}}));
  int refused = 0;
  for (auto& answer : starts) {
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready || !answer.get().ok) ++refused;
  }
  const double answered = ms_since(start);
  const bool all_up = backend.wait_for_events("script-log", kScripts, std::chrono::seconds(60));
  const double up = ms_since(start);
  auto stop = backend.invoke("stop_all_scripts");
  const bool stop_answered = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready && stop.get().ok;
  const bool ended = scripting::wait_for_script_threads_to_end(std::chrono::seconds(60));
  const double total = ms_since(start);
  const double cpu = cpu_ms(RUSAGE_SELF) - cpu_before;
  double load = -1;
  (void)getloadavg(&load, 1);
  row("100 scripts started and stopped, first round of a fresh process, through run_script and stop_all_scripts "
      "(all threads ended)",
      fmt::format("{:.1f} ms (starts answered {:.0f} ms, all up {:.0f} ms, stop {:.0f} ms; {:.0f} ms of CPU; load "
                  "{:.1f}){}",
                  total, answered, up, total - up, cpu, load,
                  refused ? fmt::format(", {} starts refused", refused) : std::string()),
      "< 1000 ms", refused == 0 && all_up && stop_answered && ended && total < 1000);
}

void stop_busy_script(shell::headless::Harness& harness, const commands::ScriptEnginePtr& engine) {
  auto& backend = harness.backend();
  double worst = 0;
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    backend.clear_events();
    (void)commands::run_script(script_id(i), "Console.Log('busy'); while (true) {}", std::nullopt, engine);
    nth_log(backend, 1);  // its top level is in the loop
    const auto stop = Clock::now();
    (void)commands::stop_script(script_id(i), engine);
    scripting::wait_for_script_threads_to_end(std::chrono::seconds(10));
    worst = std::max(worst, ms_since(stop));
  }
  row(fmt::format("while (true) {{}} stopped, stop to thread end (worst of {})", kRounds),
      fmt::format("{:.1f} ms", worst), "< 100 ms", worst < 100);
}

// The kind of work a script does between events, in nine parts: integer arithmetic, a
// typed-array sieve, objects in an array, window-title strings, a string-keyed Map, a regular
// expression over titles, JSON round trips of small records, sorting records with a comparator,
// and events handed to a list of handlers. Each part runs long enough for both engines'
// optimising compilers to take over, and is timed on its own: engines differ far more on some
// parts than on others, so the speed is the geometric mean of the parts' ratios (each part
// weighs alike, as in the usual engine suites), with the ratio of the total time beside it.
constexpr const char* kWorkload = R"JS(
function arithmetic() {
  let sum = 0;
  for (let i = 0; i < 30000000; i++) sum = (sum + i * i) % 1000003;
  return sum;
}
function sieve() {
  const n = 5000000, sieve = new Uint8Array(n);
  let primes = 0;
  for (let i = 2; i < n; i++) {
    if (sieve[i]) continue;
    primes++;
    for (let j = i * 2; j < n; j += i) sieve[j] = 1;
  }
  return primes;
}
function objects() {
  const points = [];
  for (let i = 0; i < 300000; i++) points.push({ x: i % 1000, y: (i * 7) % 1000 });
  let far = 0;
  for (let round = 0; round < 10; round++)
    for (const p of points) if (p.x * p.x + p.y * p.y > 500000) far++;
  return far;
}
function strings() {
  let n = 0;
  for (let i = 0; i < 600000; i++) {
    const title = 'Editor ' + i + ' - notes.txt';
    n += title.toUpperCase().indexOf('NOTES') + title.split(' ').length + title.replace('Editor', 'E').length;
  }
  return n;
}
function maps() {
  const counts = new Map();
  for (let i = 0; i < 1000000; i++) counts.set('key' + (i % 50000), i);
  let sum = 0;
  for (let i = 0; i < 1000000; i++) sum = (sum + counts.get('key' + (i % 50000))) % 1000003;
  return sum;
}
function regex() {
  const title = /^(\w+)\s*-\s*(.+?)\s+\[(\d+)\]$/;
  let n = 0;
  for (let i = 0; i < 900000; i++) {
    const m = title.exec('Editor' + (i % 100) + ' - file' + i + '.txt  [' + i + ']');
    if (m) n += m[3].length + m[1].length;
  }
  return n;
}
function json() {
  let n = 0;
  for (let i = 0; i < 200000; i++) {
    const text = JSON.stringify({ id: i, name: 'macro ' + i, keys: [i % 256, 17, 65], enabled: i % 2 === 0 });
    const back = JSON.parse(text);
    n += back.keys[0] + back.name.length;
  }
  return n;
}
function sorting() {
  let seed = 1;
  const rows = [];
  for (let i = 0; i < 300000; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    rows.push({ key: seed % 100000, name: 'row' + i });
  }
  rows.sort((a, b) => a.key - b.key || (a.name < b.name ? -1 : 1));
  return rows[0].key + rows[150000].key + rows[rows.length - 1].key;
}
function handlers() {
  const list = [];
  let total = 0;
  for (let h = 0; h < 20; h++) list.push((e) => { if (e.code === h) total = (total + e.value) % 1000003; else total ^= 1; });
  for (let i = 0; i < 2000000; i++) {
    const event = { code: i % 20, value: i & 255 };
    for (const f of list) f(event);
  }
  return total;
}
let result = 0;
const times = [];
for (const part of [arithmetic, sieve, objects, strings, maps, regex, json, sorting, handlers]) {
  const started = Date.now();
  result += part();
  times.push(Date.now() - started);
}
const report = result + ' ' + times.join(' ');
)JS";

constexpr std::array<const char*, 9> kParts = {"arithmetic", "sieve", "objects", "strings", "maps",
                                               "regex",      "json",  "sorting", "handlers"};

// One run's figures as its engine printed them: "result part part ...".
struct Timing {
  long long result = -1;
  std::array<double, kParts.size()> parts{};
  double total() const {
    double sum = 0;
    for (double t : parts) sum += t;
    return sum;
  }
};

std::optional<Timing> parse_timing(const std::string& text) {
  Timing t;
  const char* at = text.c_str();
  int used = 0;
  if (std::sscanf(at, "%lld%n", &t.result, &used) != 1) return std::nullopt;
  at += used;
  for (double& part : t.parts) {
    if (std::sscanf(at, "%lf%n", &part, &used) != 1) return std::nullopt;
    at += used;
  }
  return t;
}

// Runs `code` from a file with the shell `program` (node, or JavaScriptCore's own jsc) and
// gives what it printed; nothing when the program is not installed.
std::optional<std::string> run_shell(const char* program, const std::string& code) {
  if (std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) != 0) return std::nullopt;
  char path[] = "/tmp/qv-script-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  FILE* file = fdopen(fd, "w");
  std::fputs(code.c_str(), file);
  std::fclose(file);
  std::string out;
  if (FILE* pipe = popen(fmt::format("{} {} 2>&1", program, path).c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    pclose(pipe);
  }
  std::remove(path);
  return out;
}

// One run of the workload as a script: its figures, as it logged them.
std::string run_as_script(shell::headless::Harness& harness, const commands::ScriptEnginePtr& engine, int run) {
  auto& backend = harness.backend();
  backend.clear_events();
  (void)commands::run_script(script_id(500 + run), std::string(kWorkload) + "Console.Log(report);", std::nullopt,
                             engine);
  std::string logged = nth_log(backend, 1);
  scripting::wait_for_script_threads_to_end(std::chrono::seconds(60));
  return logged;
}

// Processor time (user and system) that `who` (RUSAGE_SELF, or RUSAGE_CHILDREN once they
// were waited for) used so far, in milliseconds: unlike the wall clock, hardly moved by
// other work sharing the cores.
double cpu_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Each part's best (least) time over an engine's runs, and its least processor time for a run.
struct Best {
  const char* name;
  std::optional<Timing> best;
  double least_cpu_ms = 1e300;
  bool failed = false;

  void add(const std::optional<std::string>& printed, double cpu) {
    if (!printed) return;
    least_cpu_ms = std::min(least_cpu_ms, cpu);
    auto timing = parse_timing(*printed);
    if (!timing) {
      fmt::print("CPU-bound workload: unexpected output of {}: {}\n", name, *printed);
      failed = true;
      return;
    }
    if (!best) {
      best = timing;
      return;
    }
    for (std::size_t i = 0; i < kParts.size(); ++i) best->parts[i] = std::min(best->parts[i], timing->parts[i]);
  }
};

// How fast `engine` runs beside `reference`: the geometric mean of the parts' speed ratios. A
// part too quick for the millisecond clock counts as 1 ms.
double speed_beside(const Timing& engine, const Timing& reference) {
  double log_sum = 0;
  for (std::size_t i = 0; i < kParts.size(); ++i)
    log_sum += std::log(std::max(reference.parts[i], 1.0) / std::max(engine.parts[i], 1.0));
  return std::exp(log_sum / static_cast<double>(kParts.size()));
}

void against_node(shell::headless::Harness& harness, const commands::ScriptEnginePtr& engine) {
  // Best of three runs each, taken in turn, so that a busy machine weighs on all alike.
  constexpr int kRuns = 3;
  Best ours{"the script"}, node{"node"}, jsc{"jsc"};
  for (int run = 0; run < kRuns && !ours.failed && !node.failed && !jsc.failed; ++run) {
    double cpu = cpu_ms(RUSAGE_SELF);
    std::optional<std::string> printed = run_as_script(harness, engine, run);
    ours.add(printed, cpu_ms(RUSAGE_SELF) - cpu);
    cpu = cpu_ms(RUSAGE_CHILDREN);
    printed = run_shell("node", std::string(kWorkload) + "console.log(report);");
    node.add(printed, cpu_ms(RUSAGE_CHILDREN) - cpu);
    // JavaScriptCore's own shell: the same engine without our script thread around it.
    cpu = cpu_ms(RUSAGE_CHILDREN);
    printed = run_shell("jsc", std::string(kWorkload) + "print(report);");
    jsc.add(printed, cpu_ms(RUSAGE_CHILDREN) - cpu);
  }
  for (const Best* b : {&ours, &node, &jsc}) {
    if (b->failed) {
      row("CPU-bound script beside jsc and node", fmt::format("unexpected output of {}", b->name), ">= 1.0x", false);
      return;
    }
  }
  if (!ours.best) {
    row("CPU-bound script beside jsc and node", "no figures", ">= 1.0x", false);
    return;
  }
  if (!node.best) {
    fmt::print("{:<58} not measured: node is not installed\n", "CPU-bound script beside jsc and node");
    vornic::bench::table_row_not_measured("CPU-bound script beside jsc and node", "node is not installed", ">= 1.0x");
    return;
  }
  for (const Best* other : {&node, &jsc}) {
    if (other->best && other->best->result != ours.best->result) {
      row("CPU-bound script beside jsc and node",
          fmt::format("results differ ({} here, {} in {})", ours.best->result, other->best->result, other->name),
          ">= 1.0x", false);
      return;
    }
  }
  // Wall-clock figures mean little when the cores are shared with other work.
  double load = 0;
  if (getloadavg(&load, 1) == 1 && load > std::thread::hardware_concurrency())
    fmt::print("note: load average {:.1f} on {} cores; the figures below are not reliable\n", load,
               std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    std::string line =
        fmt::format("  {:<10} {:>6.0f} ms here, {:>6.0f} ms in node ({:.2f}x)", kParts[i], ours.best->parts[i],
                    node.best->parts[i], std::max(node.best->parts[i], 1.0) / std::max(ours.best->parts[i], 1.0));
    if (jsc.best) line += fmt::format(", {:>6.0f} ms in jsc", jsc.best->parts[i]);
    fmt::print("{}\n", line);
  }
  // The goal is the engine's own speed: the same workload in JavaScriptCore's shell, so
  // that what our script thread adds shows. Node is beside it, without a goal: the engine
  // itself runs this workload at about half of V8's speed.
  const std::string measure_engine = fmt::format(
      "CPU-bound script, {} parts (best of {}), beside JavaScriptCore's own jsc shell", kParts.size(), kRuns);
  if (jsc.best) {
    const double ours_to_engine = speed_beside(*ours.best, *jsc.best);
    row(measure_engine,
        fmt::format("{:.2f}x jsc ({:.0f} ms here, {:.0f} ms in jsc)", ours_to_engine, ours.best->total(),
                    jsc.best->total()),
        ">= 1.0x", ours_to_engine >= 1.0);
  } else {
    fmt::print("{:<58} not measured: jsc (libjavascriptcoregtk-4.0-bin) is not installed\n", measure_engine);
    vornic::bench::table_row_not_measured(measure_engine, "jsc (libjavascriptcoregtk-4.0-bin) is not installed",
                                          ">= 1.0x");
  }
  const double speed = speed_beside(*ours.best, *node.best);
  row("  beside node (V8): geometric mean of the parts", fmt::format("{:.2f}x node", speed), "-", true);
  // The plain sum weighs each part by how long it runs: the slowest part of either engine
  // then decides the figure.
  row(fmt::format("  by total time: {:.0f} ms here, {:.0f} ms in node", ours.best->total(), node.best->total()),
      fmt::format("{:.2f}x node", node.best->total() / std::max(ours.best->total(), 1.0)), "-", true);
  if (jsc.best)
    row(fmt::format("  same workload in JavaScriptCore's jsc shell ({:.0f} ms in all)", jsc.best->total()),
        fmt::format("{:.2f}x node", speed_beside(*jsc.best, *node.best)), "-", true);
  // Whole runs, each engine's start-up and compiler threads included.
  std::string by_cpu =
      fmt::format("  by processor time: {:.0f} ms here, {:.0f} ms in node", ours.least_cpu_ms, node.least_cpu_ms);
  if (jsc.best) by_cpu += fmt::format(", {:.0f} ms in jsc", jsc.least_cpu_ms);
  row(by_cpu, fmt::format("{:.2f}x node", node.least_cpu_ms / ours.least_cpu_ms), "-", true);
}

}  // namespace

int main() {
  shell::headless::Harness harness(make_builder(), context::generate_context());
  harness.start();
  if (!harness.backend().sync()) return 1;
  // The first round comes first: no script ran in this process before it.
  start_and_stop_100_first_round(harness);
  auto engine = harness.app().state<commands::ScriptEnginePtr>();
  start_and_stop_100(harness, engine);
  stop_busy_script(harness, engine);
  against_node(harness, engine);
  return 0;
}
