// The binding matchers run inside the low-level hook procedures, where the platform
// allows only a short time per event: goal under 50 ns per modifier test and per
// single-key trigger test. Parsing a combination text (script keyboard calls) for
// comparison.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hooks/binding_match.h"
#include "hooks/key_layout.h"
#include "hooks/live_modifiers.h"

namespace {

using vornic::hooks::LIVE_MODIFIERS;

void BM_ModifiersMatch(benchmark::State& state) {
  LIVE_MODIFIERS.store(vornic::hooks::LIVE_LCTRL | vornic::hooks::LIVE_LSHIFT);
  std::uint16_t required = 0x003;
  for (auto _ : state) {
    benchmark::DoNotOptimize(required);
    benchmark::DoNotOptimize(vornic::hooks::modifiers_match(required, true, 0));
  }
  LIVE_MODIFIERS.store(0);
}
BENCHMARK(BM_ModifiersMatch);

void BM_KeyTriggerMatches(benchmark::State& state) {
  auto binding = vornic::hooks::binding_from_combo_text("Ctrl+Shift+F5");
  const vornic::hooks::RawKeyEvent event{116, binding->trigger.keys()->front().scan_code, 0, 0, std::nullopt};
  LIVE_MODIFIERS.store(vornic::hooks::LIVE_LCTRL | vornic::hooks::LIVE_LSHIFT);
  for (auto _ : state) benchmark::DoNotOptimize(vornic::hooks::key_trigger_matches(*binding, event));
  LIVE_MODIFIERS.store(0);
}
BENCHMARK(BM_KeyTriggerMatches);

void BM_ParseKeyCombo(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vornic::hooks::parse_key_combo("Ctrl+Shift+PageDown"));
}
BENCHMARK(BM_ParseKeyCombo);

}  // namespace

BENCHMARK_MAIN();
