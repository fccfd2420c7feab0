// 100 scripts each logging as fast as it can (`for (;;) Console.Log(...)`), with a page that
// takes the events a batch per frame, over the whole path:
//   - the time stop_all_scripts takes, from the call to the end of the last script thread;
//   - the time the bridge takes to answer a command meanwhile (p99 of many calls).
// A plain program: each figure is one measurement.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// The answer time of one command call, in milliseconds (negative: not answered).
double answer_ms(shell::headless::HeadlessBackend& backend, const std::string& command, Json args = Json::object()) {
  const auto start = Clock::now();
  auto answer = backend.invoke(command, std::move(args));
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -1;
  (void)answer.get();
  return ms_since(start);
}

}  // namespace

int main() {
  constexpr int kScripts = 100;
  shell::headless::Harness harness(make_builder(), context::generate_context());
  harness.start();
  auto& backend = harness.backend();
  if (!backend.sync()) return 1;

  // The page: a frame every 16 ms, taking what waits for it.
  backend.hold_page(true);
  std::atomic<bool> page_on{true};
  std::thread page([&] {
    while (page_on) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      backend.hold_page(false);
      backend.hold_page(true);
      backend.clear_events();
    }
  });

  const auto started = Clock::now();
  for (int i = 0; i < kScripts; ++i) {
    (void)answer_ms(backend, "run_script",
                    {{"scriptId", script_id(i)}, {"scriptBody", "let i = 0; for (;;) Console.Log('line ' + i++);"}});
  }
  std::fprintf(stderr, "started in %.1f ms\n", ms_since(started));
  // Ready once every script has logged (or ended: a script stopped by a limit counts as not
  // logging); every wait is bounded, so a script that never logs cannot hang the benchmark.
  int logging = 0, status_failures = 0;
  const auto ready_by = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < kScripts; ++i) {
    while (Clock::now() < ready_by) {
      auto answer = backend.invoke("get_script_runtime_status", Json{{"scriptId", script_id(i)}});
      if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ++status_failures;
        break;
      }
      const auto reply = answer.get();
      if (!reply.ok) {
        if (status_failures == 0) std::fprintf(stderr, "status refused: %s\n", reply.value_text().c_str());
        ++status_failures;
        break;
      }
      const Json status = Json::parse(reply.value_text());
      if (status["log_count"].get<int>() > 0) {
        ++logging;
        break;
      }
      if (!status["running"].get<bool>()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::fprintf(stderr, "%d of %d scripts logging after %.1f ms\n", logging, kScripts, ms_since(started));
  std::vector<double> samples;
  bool all_answered = true;
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    const double ms = answer_ms(backend, "get_running_script_count");
    if (ms < 0) all_answered = false;
    samples.push_back(ms);
  }
  std::sort(samples.begin(), samples.end());
  const double p99 = samples.empty() ? -1 : samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];

  const auto stop_start = Clock::now();
  const double stop_answer = answer_ms(backend, "stop_all_scripts");
  const bool ended = scripting::wait_for_script_threads_to_end(std::chrono::seconds(60));
  const double stop_ms = ms_since(stop_start);
  page_on = false;
  page.join();
  backend.hold_page(false);

  if (logging < kScripts || status_failures > 0)
    bench::table_row_not_measured(
        "stop_all_scripts and command p99 with 100 scripts logging flat out",
        fmt::format("only {} of {} scripts logged ({} status calls failed)", logging, kScripts, status_failures),
        "100 scripts logging");
  row(fmt::format("stop_all_scripts, {} scripts logging flat out, to the last thread's end", kScripts),
      ended ? fmt::format("{:.1f} ms", stop_ms) : "threads left", "< 1 s", ended && stop_ms < 1000 && stop_answer >= 0);
  row(fmt::format("command answer p99 while {} scripts log flat out ({} calls)", kScripts, samples.size()),
      all_answered ? fmt::format("{:.2f} ms", p99) : "unanswered", "< 50 ms", all_answered && p99 < 50);
  return 0;
}
