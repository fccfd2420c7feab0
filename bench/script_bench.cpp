// The script engine's figures, each over the whole path its name says and beside its goal:
//   - 100 scripts, each registering one handler, started with run_script and stopped with
//     stop_all_scripts, until the last script thread has ended;
//   - a script busy in `while (true) {}` stopped with stop_script, from the stop to the end
//     of its thread;
//   - a CPU-bound workload run as a script, beside node (V8) running the same code in the
//     same way; skipped with a line saying so when node is not installed. JavaScriptCore's
//     own shell (jsc) runs it too when installed, to tell the engine's speed from ours.
// A plain program: each figure is one measurement.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <stdlib.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/scripts.h"
#include "context/context.h"
#include "lib.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"
#include "bench_rows.h"

namespace {

using namespace vornic;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void row(const std::string& what, const std::string& figure, const std::string& goal, bool met) {
  fmt::print("{:<58} {:>14}   goal {:<12} {}\n", what, figure, goal, met ? "met" : "MISSED");
  vornic::bench::table_row(what, figure, goal, met);
}

std::string script_id(int i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }

// Waits for the n-th "script-log" since the last clear and gives its message.
std::string nth_log(shell::headless::HeadlessBackend& backend, std::size_t n) {
  if (!backend.wait_for_events("script-log", n, std::chrono::seconds(60))) return {};
  return Json::parse(backend.events_named("script-log")[n - 1].payload)[1]["message"].get<std::string>();
}

// Each script registers one handler and waits for events in its event loop until stopped.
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
  row("100 scripts started and stopped (all threads ended)", fmt::format("{:.1f} ms", total), "< 1000 ms",
      all_up && ended && total < 1000);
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

// Integer arithmetic, a typed-array sieve, and objects in an array: the kind of work a script
// does between events, long enough for both engines' optimising compilers to take over. Each
// part is timed on its own, so that a gap shows where it lies; the figure is their sum.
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
let result = 0;
const times = [];
for (const part of [arithmetic, sieve, objects]) {
  const started = Date.now();
  result += part();
  times.push(Date.now() - started);
}
const report = times.reduce((a, b) => a + b) + ' ' + result + ' ' + times.join(' ');
)JS";

constexpr std::array<const char*, 3> kParts = {"arithmetic", "sieve", "objects"};

// One run's figures as its engine printed them: "total result part part part".
struct Timing {
  double total = 0;
  long long result = -1;
  std::array<double, 3> parts{};
};

std::optional<Timing> parse_timing(const std::string& text) {
  Timing t;
  if (std::sscanf(text.c_str(), "%lf %lld %lf %lf %lf", &t.total, &t.result, &t.parts[0], &t.parts[1],
                  &t.parts[2]) != 5)
    return std::nullopt;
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

// The best (least total) of each engine's runs, and its least processor time for a run.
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
    if (!best || timing->total < best->total) best = timing;
  }
};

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
  if (ours.failed || node.failed || jsc.failed) return;
  if (!node.best) {
    fmt::print("{:<58} skipped: node is not installed\n", "CPU-bound script beside node (V8)");
    return;
  }
  for (const Best* other : {&node, &jsc}) {
    if (other->best && other->best->result != ours.best->result) {
      fmt::print("CPU-bound workload: results differ ({} here, {} in {})\n", ours.best->result, other->best->result,
                 other->name);
      return;
    }
  }
  // Wall-clock figures mean little when the cores are shared with other work.
  double load = 0;
  if (getloadavg(&load, 1) == 1 && load > std::thread::hardware_concurrency())
    fmt::print("note: load average {:.1f} on {} cores; the figures below are not reliable\n", load,
               std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    std::string line = fmt::format("  {:<10} {:>6.0f} ms here, {:>6.0f} ms in node", kParts[i], ours.best->parts[i],
                                   node.best->parts[i]);
    if (jsc.best) line += fmt::format(", {:>6.0f} ms in jsc", jsc.best->parts[i]);
    fmt::print("{}\n", line);
  }
  const double speed = ours.best->total > 0 ? node.best->total / ours.best->total : 0;
  row(fmt::format("CPU-bound script (best of {}): {:.0f} ms here, {:.0f} ms in node", kRuns, ours.best->total,
                  node.best->total),
      fmt::format("{:.2f}x node", speed), ">= 0.7x", speed >= 0.7);
  if (jsc.best) {
    // The engine's own ceiling on this machine: how near to it the script runs is ours.
    const double engine_speed = jsc.best->total > 0 ? node.best->total / jsc.best->total : 0;
    row(fmt::format("  same workload in JavaScriptCore's jsc shell: {:.0f} ms", jsc.best->total),
        fmt::format("{:.2f}x node", engine_speed), "-", true);
    if (speed < 0.7 && engine_speed < 0.7 && speed >= 0.9 * engine_speed)
      fmt::print("  the engine's own shell misses the goal too, and the script runs as fast as it within 10%:\n"
                 "  the gap is JavaScriptCore's own (see the parts above), not the script thread's\n");
  } else {
    fmt::print("(jsc, JavaScriptCore's own shell, is not installed: the engine's own figure is not shown)\n");
  }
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
  auto engine = harness.app().state<commands::ScriptEnginePtr>();
  start_and_stop_100(harness, engine);
  stop_busy_script(harness, engine);
  against_node(harness, engine);
  return 0;
}
