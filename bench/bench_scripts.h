// What the script benchmarks share: the ids they start their scripts under.
#pragma once

#include <string>

#include <fmt/format.h>

namespace vornic::bench {

// The id of the benchmark's i-th script (a version-4 form, counted from 1).
inline std::string script_id(int i) { return fmt::format("00000000-0000-4000-8000-{:012x}", i + 1); }

}  // namespace vornic::bench
