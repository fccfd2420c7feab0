// The memory the pushes' thread keeps ready for the next push. A set is read while the set it
// replaces still holds its memory, so a push of a set needs a set's worth of free memory in the
// thread's arena. From the second push of a size on, the set replaced the time before left it
// there; after a push into an empty or much smaller set there is none, and the next push (the
// user's first save after the records came at sign-in) would be read into fresh pages, whose
// first touch costs more than reading the records on some machines (10,000 macros of 50 steps:
// about 40 MiB, 0.2 s here). So after such a push the thread touches the missing memory, a
// slice at a time between its other work, and frees it where the next push finds it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::shell {

class PushMemory {
 public:
  // The pushes' thread only. A push of the set under `key` begins: what was being made ready
  // is freed as it stands, for this push to use.
  void begin();
  // The push read its set from `text_bytes` of text. True when memory is to be made ready:
  // call warm_slice() until it answers false.
  bool end(std::string_view key, std::size_t text_bytes);
  // Touches one slice of what is to be made ready; false once it is all there and freed, or
  // once a push began since.
  bool warm_slice();

  // What a slice touches, and the least a push must have lacked to be warmed for.
  static constexpr std::size_t kSlice = std::size_t{1} << 20;
  static constexpr std::size_t kWarmFrom = std::size_t{8} << 20;
  static constexpr std::size_t kWarmAtMost = std::size_t{256} << 20;

 private:
  void free_blocks();

  long faults_at_begin_ = 0;
  // The text each set was last read from, by its key: the set a push replaces frees about
  // that share of what the push took.
  std::map<std::string, std::size_t, std::less<>> text_bytes_;
  std::size_t wanted_ = 0;
  std::vector<void*> blocks_;
  // The last slice made stays taken until the next push has read its set: freed, it would
  // join the slices below it to the arena's end, and an arena part left wholly free goes back
  // to the system, however little the allocator is told to keep.
  void* keeper_ = nullptr;
};

}  // namespace vornic::shell
