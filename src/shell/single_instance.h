// Single instance over a local socket of this user.
//
// Where: in $XDG_RUNTIME_DIR when it is a private folder of this user, else in the abstract
// socket namespace (nothing on disk another user could pre-create). In a folder, the first
// start holds an exclusive lock on <dir>/<identifier>.lock (released by the kernel however
// the process ends) and listens on <dir>/<identifier>.sock; in the abstract namespace the
// bound name itself is the lock.
//
// A later start connects, checks that the listener runs as this user, writes
// {"args": [...], "cwd": "..."}, closes its side and waits for the first one's "ok" before it
// exits. The first one reads handovers on a thread of its own, every connection at once,
// each bounded in size and time, so silent or slow clients hold up nobody; only
// connections of the same user are heard.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vornic::shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};

// $XDG_RUNTIME_DIR when it is an absolute path to a folder this user owns that nobody else
// may enter; else an error saying why not.
Result<std::filesystem::path> runtime_directory();

class SingleInstance {
 public:
  static constexpr std::size_t kMaxMessage = 1 << 20;
  // Connections read at once; more are closed unread until one ends.
  static constexpr std::size_t kMaxPending = 16;

  enum class Outcome {
    Primary,     // this process holds the slot; listen() takes the handovers
    HandedOver,  // another instance took our arguments: end this process
  };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the slot in `dir` (none: the abstract namespace) or hands `mine` to the instance
  // that holds it. `wait` bounds how long a later start waits for the holder to listen and
  // answer. An error means neither happened (the folder is unusable, or the holder never
  // answered).
  Result<Outcome> claim(const std::optional<std::filesystem::path>& dir, const std::string& identifier,
                        const Handover& mine, std::chrono::milliseconds wait = std::chrono::seconds(10));

  // After a failed claim: whether another instance was found holding the slot (as opposed
  // to the folder or the socket being unusable here).
  bool holder_found() const { return holder_found_; }
  bool primary() const { return listen_fd_ >= 0; }

  // While this is the primary: reads handovers on a thread of its own and calls `taken` there
  // for each valid one (after answering it). A connection that has not closed its side after
  // `read_limit`, or that sends more than kMaxMessage bytes, is dropped unanswered.
  void listen(std::function<void(Handover)> taken, std::chrono::milliseconds read_limit = std::chrono::seconds(2));

  // Gives up the slot (before a restart hands over to a fresh copy of the program). Once it
  // returns, `taken` is not called any more.
  void release();

  static std::string encode(const Handover& h);
  static std::optional<Handover> decode(std::string_view text);

 private:
  void stop_listening();

  int lock_fd_ = -1;
  bool holder_found_ = false;
  int listen_fd_ = -1;
  int wake_fd_ = -1;                   // eventfd: ends the reader
  std::filesystem::path socket_path_;  // empty in the abstract namespace
  std::thread reader_;
};

// The claim every backend makes at its start, saying on standard error what it could not
// do: true when this process is to run the application (it holds the slot, or no check is
// possible here), false when another instance took the start or holds the slot without
// answering. While true and holding the slot, `taken` runs on the reader's thread for each
// later start.
bool claim_single_instance_slot(SingleInstance& slot, const std::string& identifier, const Handover& mine,
                                std::function<void(Handover)> taken);

}  // namespace vornic::shell
