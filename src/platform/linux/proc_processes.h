// The process list of the running application on Linux, read from /proc: ids from its
// numeric entries, image paths from each process's "exe" link. A handle remembers the
// process's start time, so a handle whose process ended and whose id was reused answers
// as a process that is gone instead of naming the newcomer's program.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/processes.h"

namespace vornic::platform::linux {

class ProcProcesses final : public Processes {
 public:
  explicit ProcProcesses(std::filesystem::path proc_root = "/proc");

  ProcessId current_process_id() override;
  // 0 with kInvalidParameter for id 0 or a process that does not exist.
  ProcessHandle open_process(std::uint32_t access, bool inherit, ProcessId process) override;
  // kAccessDenied for another user's process, kInvalidHandle for an unknown handle or a
  // process that has gone, kInsufficientBuffer when the path and its NUL do not fit.
  bool query_full_process_image_name(ProcessHandle process, std::uint32_t flags, std::span<char16_t> buffer,
                                     std::uint32_t* size) override;
  bool close_handle(ProcessHandle process) override;
  // Ids in ascending order.
  bool enum_processes(std::span<ProcessId> ids, std::uint32_t* bytes_returned) override;

  std::size_t open_handles() const;

 private:
  struct Opened {
    ProcessId pid = 0;
    unsigned long long start_time = 0;
  };
  std::optional<unsigned long long> start_time(ProcessId pid) const;

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<ProcessHandle, Opened> handles_;
  ProcessHandle next_ = 0x800;
};

}  // namespace vornic::platform::linux
