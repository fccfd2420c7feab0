// The simulated process table. It starts with the idle process (id 0, cannot be opened),
// "System" (id 4, its image cannot be queried) and the system's own process.
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"

namespace vornic::platform::sim {

struct ProcessSpec {
  std::string image_path;                          // Win32 form, e.g. C:\Windows\notepad.exe
  std::optional<std::u16string> image_path_utf16;  // wins over image_path (for invalid UTF-16)
  ProcessId pid = 0;                               // 0: the next free id
  ProcessId parent = 0;
};

class SimProcesses final : public platform::Processes {
 public:
  ProcessId current_process_id() override;
  ProcessHandle open_process(std::uint32_t access, bool inherit, ProcessId process) override;
  bool query_full_process_image_name(ProcessHandle process, std::uint32_t flags, std::span<char16_t> buffer,
                                     std::uint32_t* size) override;
  bool close_handle(ProcessHandle process) override;
  bool enum_processes(std::span<ProcessId> ids, std::uint32_t* bytes_returned) override;

  // --- controls ---
  // Adds a running program with one main thread; returns its id (0 if the id is taken).
  ProcessId add_process(const ProcessSpec& spec);
  // The program ends: its windows go away.
  void remove_process(ProcessId pid);
  ThreadId main_thread(ProcessId pid);
  std::optional<ProcessId> parent_of(ProcessId pid);
  void set_own_image_path(const std::string& path);
  // open_process fails with `error` (0: succeeds again).
  void fail_open(ProcessId pid, ErrorCode error = error_code::kAccessDenied);
  // open_process returns kInvalidHandleValue instead of 0 when it fails.
  void open_gives_invalid_value(ProcessId pid, bool on = true);
  void fail_query(ProcessId pid, ErrorCode error = error_code::kAccessDenied);
  void fail_enum(bool fail);
  std::size_t open_handle_count();
};

SimProcesses& processes();

}  // namespace vornic::platform::sim
