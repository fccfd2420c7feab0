// Start-up's sweep of the temporaries our own writes leave behind when the program is killed
// in the middle of one: only files of our naming, in our folders, whose writer is gone.
#pragma once

#include <filesystem>
#include <vector>

#include "shell/app.h"

namespace vornic {

// In the icon cache and the script storage: temporaries whose writing process is gone, and
// the script storage's older temporaries that carry no pid, once ten minutes old (this start
// holds the single-instance slot, so no script of ours is writing). Returns what it removed.
std::vector<std::filesystem::path> clear_stale_temporaries(const shell::App& app);

}  // namespace vornic
