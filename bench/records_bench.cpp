// Reading the whole-set arguments of update_profiles and update_macros: 10,000 profiles of
// five mappings each, and 10,000 macros of 50 steps each. Goal: each read under 50 ms.
// Besides time, reports the peak of heap bytes in use during one read (peak_MiB) and what
// the result keeps (result_MiB), from a counting operator new. Large maps are read by several
// threads, so the reads are timed on the wall clock.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/profile.h"

namespace {

std::atomic<long long> heap_in_use{0};
std::atomic<long long> heap_peak{0};

void note_allocation(void* p) {
  const long long now = heap_in_use.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_release(void* p) {
  if (p) heap_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

// GCC, inlining these into the benchmark's registration, takes the malloc inside new for a
// mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  note_release(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using json = nlohmann::json;
using vornic::records::read_macros;
using vornic::records::read_profiles;

std::string id_text(unsigned prefix, unsigned n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", prefix, n); }

std::string mapping_text(unsigned i, unsigned m) {
  return fmt::format(
      R"({{"key":{{"version":1,"display":"Ctrl+Shift+{0}","modifier_flags":3,"modifiers":[)"
      R"({{"display":"Ctrl","scan_code":29,"virtual_key":17,"flags":0,"delay":0,"device_id":null}},)"
      R"({{"display":"Shift","scan_code":42,"virtual_key":16,"flags":0,"delay":0,"device_id":null}}],)"
      R"("trigger":{{"kind":"keyboard","display":"{0}","data":[{{"scan_code":{1},"virtual_key":{2},"flags":0,)"
      R"("delay":0,"device_id":null}}]}}}},"block_input":{3},"resource_id":"{4}","resource_type":"Macro","mode":"{5}"}})",
      static_cast<char>('A' + m), 30 + m, 65 + m, m % 2 ? "true" : "false", id_text(2, i * 5 + m),
      m % 3 == 0 ? "hold" : (m % 3 == 1 ? "toggle" : "once"));
}

const json& profiles_argument() {
  static const json value = [] {
    std::string text = "{";
    for (unsigned i = 0; i < 10'000; ++i) {
      if (i) text += ',';
      text += fmt::format(
          R"("{0}":{{"id":"{0}","name":"Profile {1}","file_path":"C:\\Program Files\\App{1}\\app.exe","mappings":[)",
          id_text(1, i), i);
      for (unsigned m = 0; m < 5; ++m) {
        if (m) text += ',';
        text += mapping_text(i, m);
      }
      text += "]}";
    }
    text += "}";
    return json::parse(text);
  }();
  return value;
}

const json& macros_argument() {
  static const json value = [] {
    std::string text = "{";
    for (unsigned i = 0; i < 10'000; ++i) {
      if (i) text += ',';
      text += fmt::format(R"("{0}":{{"id":"{0}","name":"Macro {1}","description":null,"content":[)", id_text(2, i), i);
      for (unsigned s = 0; s < 50; ++s) {
        if (s) text += ',';
        if (s % 5 == 4) {
          text += fmt::format(
              R"({{"event_type":"Mouse","data":{{"button_flags":1,"button_data":0,"mouse_flags":0,"x":{},"y":-{},)"
              R"("device_id":null}},"delay":{}}})",
              s, s, 10 + s);
        } else {
          text +=
              fmt::format(R"({{"event_type":"Keyboard","data":{{"scan_code":{},"virtual_key":{},"flags":{},"delay":0,)"
                          R"("device_id":null}},"delay":{}}})",
                          30 + s % 20, 65 + s % 20, s % 2 ? 128 : 0, 10 + s);
        }
      }
      text += "]}";
    }
    text += "}";
    return json::parse(text);
  }();
  return value;
}

template <class Read>
void read_whole_set(benchmark::State& state, const json& argument, Read read) {
  long long peak = 0, kept = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const long long before = heap_in_use.load();
    heap_peak.store(before);
    auto map = read(argument);
    if (!map.ok()) {
      state.SkipWithError(map.error().c_str());
      return;
    }
    peak = heap_peak.load() - before;
    kept = heap_in_use.load() - before;
    entries = map->size();
    benchmark::DoNotOptimize(map);
    state.PauseTiming();  // dropping the map is not part of reading it
    {
      auto drop = std::move(map);
    }
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["result_MiB"] = static_cast<double>(kept) / (1 << 20);
}

void BM_ReadProfiles10k(benchmark::State& state) {
  read_whole_set(state, profiles_argument(), [](const json& v) { return read_profiles(v); });
}

void BM_ReadMacros10k(benchmark::State& state) {
  read_whole_set(state, macros_argument(), [](const json& v) { return read_macros(v); });
}

// The reference: only visiting every member and element of the same values, as any reader
// of a parsed value must; what the readers take beyond it is their own work.
std::size_t visit(const json& value) {
  std::size_t n = 1;
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) n += key.size() + visit(member);
  } else if (value.is_array()) {
    for (const auto& element : value.get_ref<const json::array_t&>()) n += visit(element);
  }
  return n;
}

void BM_VisitProfilesValue(benchmark::State& state) {
  const json& value = profiles_argument();
  for (auto _ : state) benchmark::DoNotOptimize(visit(value));
}

void BM_VisitMacrosValue(benchmark::State& state) {
  const json& value = macros_argument();
  for (auto _ : state) benchmark::DoNotOptimize(visit(value));
}

}  // namespace

BENCHMARK(BM_VisitProfilesValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisitMacrosValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProfiles10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMacros10k)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
