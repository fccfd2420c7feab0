#include "platform/sim/processes.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/sim/world.h"
#include "platform/utf16.h"

namespace vornic::platform::sim {

using namespace detail;

namespace {
Process* find_process(ProcessId pid) {
  for (auto& p : world().processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

std::u16string native_form(const std::u16string& path) {
  if (path.size() >= 2 && path[1] == u':') return u"\\Device\\HarddiskVolume3" + path.substr(2);
  return path;
}
}  // namespace

ProcessId SimProcesses::current_process_id() {
  Lock lk(world().mu);
  return world().own_pid;
}

ProcessHandle SimProcesses::open_process(std::uint32_t, bool, ProcessId pid) {
  World& w = world();
  Lock lk(w.mu);
  const Process* p = find_process(pid);
  if (!p) {
    set_last_error(error_code::kInvalidParameter);
    return 0;
  }
  if (p->open_error != 0) {
    set_last_error(p->open_error);
    return p->open_gives_invalid_value ? kInvalidHandleValue : 0;
  }
  const ProcessHandle h = w.next_process_handle;
  w.next_process_handle += 4;
  w.process_handles[h] = OpenProcessHandle{p->pid, p->image_path, p->query_error};
  return h;
}

bool SimProcesses::query_full_process_image_name(ProcessHandle process, std::uint32_t flags, std::span<char16_t> buffer,
                                                 std::uint32_t* size) {
  World& w = world();
  Lock lk(w.mu);
  auto it = w.process_handles.find(process);
  if (it == w.process_handles.end() || !size) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  if (it->second.query_error != 0) {
    set_last_error(it->second.query_error);
    return false;
  }
  const std::u16string path = flags & PROCESS_NAME_NATIVE ? native_form(it->second.image_path) : it->second.image_path;
  const std::size_t capacity = std::min<std::size_t>(*size, buffer.size());
  if (path.size() + 1 > capacity) {
    set_last_error(error_code::kInsufficientBuffer);
    return false;
  }
  std::copy(path.begin(), path.end(), buffer.begin());
  buffer[path.size()] = 0;
  *size = static_cast<std::uint32_t>(path.size());
  return true;
}

bool SimProcesses::close_handle(ProcessHandle process) {
  Lock lk(world().mu);
  if (world().process_handles.erase(process) == 0) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  return true;
}

bool SimProcesses::enum_processes(std::span<ProcessId> ids, std::uint32_t* bytes_returned) {
  World& w = world();
  Lock lk(w.mu);
  if (w.enum_fails || !bytes_returned) {
    set_last_error(error_code::kAccessDenied);
    return false;
  }
  const std::size_t n = std::min(ids.size(), w.processes.size());
  for (std::size_t i = 0; i < n; ++i) ids[i] = w.processes[i].pid;
  *bytes_returned = static_cast<std::uint32_t>(n * sizeof(ProcessId));
  return true;
}

ProcessId SimProcesses::add_process(const ProcessSpec& spec) {
  World& w = world();
  Lock lk(w.mu);
  ProcessId pid = spec.pid;
  if (pid == 0) {
    while (find_process(w.next_pid)) w.next_pid += 4;
    pid = w.next_pid;
    w.next_pid += 4;
  } else if (find_process(pid)) {
    return 0;
  }
  Process p;
  p.pid = pid;
  p.parent = spec.parent;
  p.image_path = spec.image_path_utf16 ? *spec.image_path_utf16 : utf8_to_utf16(spec.image_path);
  auto t = std::make_shared<ThreadState>();
  t->id = new_thread_id();
  t->process = pid;
  t->fake = true;
  w.threads.emplace(t->id, t);
  p.main_thread = t->id;
  w.processes.push_back(std::move(p));
  changed();
  return pid;
}

void SimProcesses::remove_process(ProcessId pid) {
  World& w = world();
  Lock lk(w.mu);
  if (pid == w.own_pid) return;
  std::vector<WindowHandle> owned;
  for (const auto& [value, win] : w.windows)
    if (win.process == pid) owned.push_back(win.handle);
  for (WindowHandle h : owned) remove_window_locked(h, lk);
  for (auto it = w.threads.begin(); it != w.threads.end();) {
    if (it->second->fake && it->second->process == pid) {
      it->second->alive = false;
      it = w.threads.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(w.processes, [&](const Process& p) { return p.pid == pid; });
  changed();
}

ThreadId SimProcesses::main_thread(ProcessId pid) {
  Lock lk(world().mu);
  const Process* p = find_process(pid);
  return p ? p->main_thread : 0;
}

std::optional<ProcessId> SimProcesses::parent_of(ProcessId pid) {
  Lock lk(world().mu);
  const Process* p = find_process(pid);
  if (!p) return std::nullopt;
  return p->parent;
}

void SimProcesses::set_own_image_path(const std::string& path) {
  Lock lk(world().mu);
  if (Process* p = find_process(world().own_pid)) p->image_path = utf8_to_utf16(path);
}

void SimProcesses::fail_open(ProcessId pid, ErrorCode error) {
  Lock lk(world().mu);
  if (Process* p = find_process(pid)) p->open_error = error;
}

void SimProcesses::open_gives_invalid_value(ProcessId pid, bool on) {
  Lock lk(world().mu);
  if (Process* p = find_process(pid)) {
    p->open_gives_invalid_value = on;
    if (on && p->open_error == 0) p->open_error = error_code::kAccessDenied;
  }
}

void SimProcesses::fail_query(ProcessId pid, ErrorCode error) {
  Lock lk(world().mu);
  if (Process* p = find_process(pid)) p->query_error = error;
}

void SimProcesses::fail_enum(bool fail) {
  Lock lk(world().mu);
  world().enum_fails = fail;
}

std::size_t SimProcesses::open_handle_count() {
  Lock lk(world().mu);
  return world().process_handles.size();
}

SimProcesses& processes() {
  static SimProcesses* p = new SimProcesses();
  return *p;
}

}  // namespace vornic::platform::sim
