// Real-time priority for the input threads: set directly where the system allows this process
// (RLIMIT_RTPRIO, or the privilege), else from RealtimeKit (org.freedesktop.RealtimeKit1 on
// the system bus), which gives it to an ordinary user's threads as it does to audio servers:
// the process first sets RLIMIT_RTTIME within the service's RTTimeUSecMax, then asks for
// SCHED_RR at a priority up to MaxRealtimePriority, else for a nice level down to
// MinNiceLevel. Where no service answers, nothing changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread_priority.h"

namespace vornic::platform::linux {

struct RealtimeKitAnswer {
  enum class Kind { kRealtime, kHighPriority, kRefused };
  Kind kind = Kind::kRefused;
  int level = 0;        // the real-time priority, or the nice level, that was granted
  std::string why;      // when refused: what the bus or the service said
  bool direct = false;  // granted by the system without RealtimeKit
};

struct RealtimeKitOptions {
  std::string address;  // a D-Bus address; empty: the machine's system bus
  std::uint32_t priority = 10;
  int nice = -11;
  int timeout_ms = 2000;
  bool direct = true;  // false: RealtimeKit only
};

// Asks for thread `thread` (a kernel thread id of this process) and waits for the answer.
RealtimeKitAnswer ask_realtime_kit(pid_t thread, const RealtimeKitOptions& options = {});

// Sets it directly where allowed (SCHED_RR, reset on fork), else asks RealtimeKit.
RealtimeKitAnswer make_thread_realtime(pid_t thread, const RealtimeKitOptions& options = {});

// Back to the normal policy at nice level `nice`, and off the list the SIGXCPU handler puts back.
void make_thread_normal(pid_t thread, int nice);

// The request the input threads make: each asks from a thread of its own, so that none waits
// for the bus. The first refusal is said once through `debug`; a grant through `info`. Its
// `lower` puts the calling thread back as it was before its raise, and an answer still on its
// way then comes to nothing.
using RealtimeKitLog = std::function<void(const std::string& text)>;
PriorityRequest realtime_kit_request(RealtimeKitLog debug, RealtimeKitLog info, RealtimeKitOptions options = {});

}  // namespace vornic::platform::linux
