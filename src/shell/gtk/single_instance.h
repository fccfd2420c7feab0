// Single instance over a local socket in the user's runtime directory.
//
// The first start holds an exclusive lock on <dir>/<identifier>.lock (released by the
// kernel when the process ends, however it ends) and listens on <dir>/<identifier>.sock.
// A later start finds the lock taken, connects, writes {"args": [...], "cwd": "..."},
// closes its side and waits for the first one's "ok" before it exits. Only connections of
// the same user are heard, and a message is at most kMaxMessage bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vornic::shell::gtk {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};

// $XDG_RUNTIME_DIR when it is an absolute directory, else a private folder of this user
// under the temporary directory (made with mode 0700 and refused if another user owns it).
Result<std::filesystem::path> runtime_directory();

class SingleInstance {
 public:
  static constexpr std::size_t kMaxMessage = 1 << 20;

  enum class Outcome {
    Primary,     // this process holds the slot; listen_fd() is ready
    HandedOver,  // another instance took our arguments: end this process
  };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the slot in `dir` or hands `mine` to the instance that holds it. `wait` bounds how
  // long a later start waits for the holder to listen and answer. An error means neither
  // happened (the folder is unusable, or the holder never answered).
  Result<Outcome> claim(const std::filesystem::path& dir, const std::string& identifier, const Handover& mine,
                        std::chrono::milliseconds wait = std::chrono::seconds(10));

  // After a failed claim: whether another instance was found holding the slot (as opposed
  // to the folder or the socket being unusable here).
  bool holder_found() const { return holder_found_; }

  // The listening socket (non-blocking) while this is the primary; -1 otherwise.
  int listen_fd() const { return listen_fd_; }

  // Takes one waiting connection, if any, and reads its message (each connection may hold
  // the caller for at most a second). Nothing when there was none or it was not a valid
  // handover from this user.
  std::optional<Handover> accept_one();

  // Gives up the slot (before a restart hands over to a fresh copy of the program).
  void release();

  static std::string encode(const Handover& h);
  static std::optional<Handover> decode(std::string_view text);

 private:
  int lock_fd_ = -1;
  bool holder_found_ = false;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace vornic::shell::gtk
