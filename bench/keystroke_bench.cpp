// Latency of a mapped key: from handle_key_event to the first synthesised input of its
// macro on the simulated desktop. Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/keystroke.h"
#include "platform/sim/desktop.h"
#include "runtime/task.h"
#include "shell/headless/harness.h"

namespace {

namespace ks = vornic::core::keystroke;
namespace rec = vornic::records;
namespace sim = vornic::platform::sim;

void BM_KeyEventToFirstInput(benchmark::State& state) {
  sim::reset();
  vornic::shell::headless::Harness harness{vornic::shell::Builder{}};
  harness.start();
  auto handler = ks::KeystrokeHandler::create();

  rec::Macro macro;
  macro.id.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  rec::KeyEventData step;
  step.virtual_key = 0x41;
  step.scan_code = 0x1E;
  macro.content = std::vector<rec::InputEvent>{rec::InputEvent::keyboard(step, 0)};
  const auto macros = std::make_shared<const rec::MacroMap>(rec::MacroMap{{macro.id, macro}});

  std::optional<rec::Profile> profile = rec::Profile{};
  // A few mappings ahead of the matching one, as a real profile has.
  for (std::uint16_t vk = 0x71; vk < 0x79; ++vk) {
    rec::Mapping other;
    other.key.trigger.data = std::vector<rec::KeyEventData>{rec::KeyEventData{vk, vk, 0, 0, std::nullopt}};
    other.resource_id = macro.id;
    other.resource_type = "Macro";
    other.mode = "once";
    profile->mappings.push_back(other);
  }
  rec::Mapping mapping;
  mapping.key.trigger.data = std::vector<rec::KeyEventData>{rec::KeyEventData{0x3B, 0x70, 0, 0, std::nullopt}};
  mapping.resource_id = macro.id;
  mapping.resource_type = "Macro";
  mapping.mode = "once";
  profile->mappings.push_back(mapping);

  const vornic::hooks::RawKeyEvent down{0x70, 0x3B, 0, 0, std::nullopt};
  const vornic::hooks::RawKeyEvent up{0x70, 0x3B, 0x80, 0, std::nullopt};
  std::vector<double> micros;
  for (auto _ : state) {
    sim::desktop().input().clear_logs();
    const auto start = std::chrono::steady_clock::now();
    handler->handle_key_event(down, &*profile, macros, harness.app());
    if (!sim::desktop().input().wait_for_send_input_batches(1)) {
      state.SkipWithError("no input was synthesised");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
    handler->handle_key_event(up, &*profile, macros, harness.app());
    ks::wait_for_plays_to_end();
    sim::desktop().wait_idle();
    harness.backend().clear_events();
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
      return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
  }
  sim::reset();
}
BENCHMARK(BM_KeyEventToFirstInput)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
