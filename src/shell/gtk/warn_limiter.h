// Bounds how often one kind of warning is written: a page that floods the bridge with refused
// messages must not rotate the log away. At most `burst` warnings pass in each `period`; the
// rest are counted, and the next warning that passes says how many were held back.
#pragma once

#include <chrono>
#include <cstddef>

namespace vornic::shell::gtk {

class WarnLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  WarnLimiter(std::size_t burst, Clock::duration period) : burst_(burst), period_(period) {}

  // Whether to write the warning seen at `now`; when it is written, `held_back` is the number
  // of warnings dropped since the last one written.
  bool admit(Clock::time_point now, std::size_t& held_back) {
    if (!started_ || now - window_start_ >= period_) {
      started_ = true;
      window_start_ = now;
      passed_ = 0;
    }
    if (passed_ >= burst_) {
      ++dropped_;
      return false;
    }
    ++passed_;
    held_back = dropped_;
    dropped_ = 0;
    return true;
  }

 private:
  std::size_t burst_;
  Clock::duration period_;
  bool started_ = false;
  Clock::time_point window_start_{};
  std::size_t passed_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace vornic::shell::gtk
