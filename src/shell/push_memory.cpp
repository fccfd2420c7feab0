#include "shell/push_memory.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace vornic::shell {

namespace {

// Only glibc's allocator is known to keep freed slices for the next allocations of the same
// thread; under the sanitizers the allocator is another, and nothing is made ready.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && defined(__linux__)
constexpr bool kWarms = true;
// The arenas' bytes in use: a set's blocks are all small; the parsers' large buffers are
// mappings of their own, taken and given back around a push, and left out.
std::size_t in_use_bytes() { return mallinfo2().uordblks; }
long thread_faults() {
  struct rusage usage {};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_minflt : 0;
}
#else
constexpr bool kWarms = false;
std::size_t in_use_bytes() { return 0; }
long thread_faults() { return 0; }
#endif

constexpr std::size_t kPage = 4096;

}  // namespace

void PushMemory::begin() {
  free_blocks();
  wanted_ = 0;
  in_use_at_begin_ = in_use_bytes();
  faults_at_begin_ = thread_faults();
}

bool PushMemory::end(std::string_view key) {
  std::free(keeper_);
  keeper_ = nullptr;
  if (!kWarms) return false;
  const std::size_t now = in_use_bytes();
  const std::size_t set = now > in_use_at_begin_ ? now - in_use_at_begin_ : 0;
  const std::size_t fresh = static_cast<std::size_t>(std::max(0L, thread_faults() - faults_at_begin_)) * kPage;
  std::size_t& last = set_bytes_[std::string(key)];
  const std::size_t before = std::exchange(last, set);
  // The set this one replaces frees about its own size for the next push; only what that
  // leaves short is made ready, and only after a push that itself lacked memory.
  if (fresh < kWarmFrom || set < before + kWarmFrom) return false;
  wanted_ = std::min(set - before, kWarmAtMost);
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
