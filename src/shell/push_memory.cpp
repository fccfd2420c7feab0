#include "shell/push_memory.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace vornic::shell {

namespace {

// Only glibc's allocator is known to keep freed slices for the next allocations of the same
// thread; under the sanitizers the allocator is another, and nothing is made ready.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && defined(__linux__)
constexpr bool kWarms = true;
long thread_faults() {
  struct rusage usage{};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_minflt : 0;
}
#else
constexpr bool kWarms = false;
long thread_faults() { return 0; }
#endif

constexpr std::size_t kPage = 4096;

}  // namespace

void PushMemory::begin() {
  free_blocks();
  wanted_ = 0;
  faults_at_begin_ = thread_faults();
}

bool PushMemory::end(std::string_view key, std::size_t text_bytes) {
  std::free(keeper_);
  keeper_ = nullptr;
  if (!kWarms) return false;
  // The fresh pages this push touched: what the next push of its size would touch too, less
  // what the set this one replaces frees.
  const auto fresh = static_cast<std::size_t>(std::max(0L, thread_faults() - faults_at_begin_)) * kPage;
  std::size_t& last = text_bytes_[std::string(key)];
  const std::size_t before = std::min(std::exchange(last, text_bytes), text_bytes);
  if (fresh < kWarmFrom || text_bytes == 0) return false;
  const auto freed = static_cast<std::size_t>(static_cast<double>(fresh) * static_cast<double>(before) /
                                              static_cast<double>(text_bytes));
  if (fresh - freed < kWarmFrom) return false;
  wanted_ = std::min(fresh - freed, kWarmAtMost);
  return true;
}

bool PushMemory::warm_slice() {
  if (wanted_ == 0) return false;
  void* block = std::malloc(kSlice);
  if (block == nullptr) {
    free_blocks();
    wanted_ = 0;
    return false;
  }
  // A write to each page, as the records' will be; through volatile, so that the allocation
  // and its writes are not taken for a zeroed allocation, which fresh pages satisfy untouched.
  auto* bytes = static_cast<volatile unsigned char*>(block);
  for (std::size_t at = 0; at < kSlice; at += kPage) bytes[at] = 0;
  blocks_.push_back(block);
  if (blocks_.size() * kSlice < wanted_) return true;
  free_blocks();
  wanted_ = 0;
  return false;
}

void PushMemory::free_blocks() {
  if (blocks_.empty()) return;
  // The last one came from the arena's end once the free memory below was taken.
  keeper_ = blocks_.back();
  blocks_.pop_back();
  for (void* block : blocks_) std::free(block);
  blocks_.clear();
}

}  // namespace vornic::shell
