// Processes: the current process, the table of running processes and their image paths.
#pragma once

#include <cstdint>
#include <span>

#include "platform/types.h"

namespace vornic::platform {

inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
// query_full_process_image_name flags: 0 is the Win32 path form.
inline constexpr std::uint32_t PROCESS_NAME_WIN32 = 0;
inline constexpr std::uint32_t PROCESS_NAME_NATIVE = 1;
inline constexpr std::uint32_t kMaxPath = 260;

class Processes {
 public:
  virtual ~Processes() = default;

  virtual ProcessId current_process_id() = 0;
  // 0 (or kInvalidHandleValue) on failure, last_error() tells why.
  virtual ProcessHandle open_process(std::uint32_t access, bool inherit, ProcessId process) = 0;
  // *size: capacity of `buffer` in UTF-16 units on entry, the path's length (NUL not
  // counted) on return. Fails with kInsufficientBuffer when the path and its NUL do not fit.
  virtual bool query_full_process_image_name(ProcessHandle process, std::uint32_t flags, std::span<char16_t> buffer,
                                             std::uint32_t* size) = 0;
  virtual bool close_handle(ProcessHandle process) = 0;
  // Fills `ids` with as many process ids as fit; *bytes_returned = 4 per id written. A
  // result equal to the buffer's size means the list may have been cut.
  virtual bool enum_processes(std::span<ProcessId> ids, std::uint32_t* bytes_returned) = 0;
};

Processes& processes();
void set_processes_backend(Processes* backend);

}  // namespace vornic::platform
