// The temporaries our writes go through: a file is written beside its final name under
// "<name>.tmp-<pid>" (or "<name>.tmp-<pid>-<6 random characters>" where several writers may
// race) and renamed over the name. A process killed mid-write leaves its temporary behind;
// the pid in the name tells, at the next start, whether its writer is gone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::platform {

// "<name>.tmp-<pid of this process>".
std::string temp_file_name(std::string_view name);

struct TempFileName {
  std::string name;  // the final name it was written for
  long pid = 0;      // its writer
};
// What a file name of that form says; none for any other name.
std::optional<TempFileName> parse_temp_file_name(std::string_view file_name);

// Replaces `file` with `text`, readable and writable by the user only: written to
// "<file>.tmp-<pid>", flushed, then renamed over `file`, so a reader or a crash sees the old
// text or the new, never half. On failure the temporary is gone, `file` is untouched and the
// error names the file and the system's message ("cannot write ...", "cannot replace ...").
Status replace_file(const std::filesystem::path& file, std::string_view text);

// Whether no process `pid` exists any more (this process always exists).
bool process_is_gone(long pid);

// Removes from `dir` each regular file that is a temporary for a name `ours` accepts and
// whose writer is gone; returns the files removed. A missing folder has none.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& dir,
                                                           const std::function<bool(std::string_view name)>& ours,
                                                           const std::function<bool(long pid)>& gone = process_is_gone);

}  // namespace vornic::platform
