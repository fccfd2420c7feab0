#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/parsed_args.h"

namespace vornic::test {

// Whether some range of this process still asks for huge pages ("hg" among its VmFlags).
inline bool huge_page_advice_left() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos) return true;
  return false;
}

// Tries the advice on a buffer of its own: nothing where the system takes none (a kernel
// without transparent huge pages), else whether taking it back left no range asking.
inline std::optional<bool> huge_page_advice_taken_back() {
  std::vector<char> probe(std::size_t{8} << 20);
  shell::advise_huge_pages(probe.data(), probe.size());
  if (!huge_page_advice_left()) return std::nullopt;
  shell::settle_huge_pages(probe.data(), probe.size());
  return !huge_page_advice_left();
}

}  // namespace vornic::test
