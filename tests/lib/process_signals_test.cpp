// What programs started by the application inherit of its signals: started by a launcher
// that blocked and ignored the stop signals, the program still hands its children the
// default mask and dispositions.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "lib.h"

extern char** environ;

namespace vornic {
namespace {

std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// A hexadecimal signal-set field ("SigBlk", "SigIgn") of a /proc status text.
std::uint64_t field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << name << " in\n" << status;
  return ~std::uint64_t{0};
}

std::string own_status() {
  std::ifstream in("/proc/self/status");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The /proc status of a started program, as it prints its own.
std::string child_status() {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char cat[] = "cat";
  char path[] = "/proc/self/status";
  char* argv[] = {cat, path, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (spawned == 0) waitpid(pid, nullptr, 0);
  return text;
}

TEST(ProcessSignals, StartedProgramsGetTheDefaultMaskAndDispositions) {
  const std::uint64_t stop_bits = bit(SIGINT) | bit(SIGTERM);
  // What this test process ignored anyway, apart from the stop signals.
  const std::uint64_t ignored_before = field(own_status(), "SigIgn") & ~stop_bits;

  // A launcher's leftovers: the stop signals blocked and ignored.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &stop, &old_mask);
  struct sigaction old_int{}, old_term{}, ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGTERM, &ignore, &old_term);

  prepare_process_signals();
  std::string from_main = child_status();
  // Threads started afterwards (the core's workers) pass the same on.
  std::string from_worker;
  std::thread([&] { from_worker = child_status(); }).join();

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  // The C library's own signals between 32 and SIGRTMIN are its business (its spawn leaves
  // them ignored in the child).
  std::uint64_t libc_bits = 0;
  for (int signal = 32; signal < SIGRTMIN; ++signal) libc_bits |= bit(signal);
  for (const std::string* status : {&from_main, &from_worker}) {
    ASSERT_FALSE(status->empty()) << "cat could not be started";
    EXPECT_EQ(field(*status, "SigBlk"), 0u);
    EXPECT_EQ(field(*status, "SigIgn") & stop_bits, 0u);
    EXPECT_EQ(field(*status, "SigIgn") & ~libc_bits, ignored_before & ~libc_bits);
  }
}

}  // namespace
}  // namespace vornic
