// The command dispatcher: the only way from the web interface into the core. It knows 49
// command names; synchronous ones run to completion on the main thread, asynchronous ones
// in a detached task on the runtime. Every call it recognises is answered exactly once.
#pragma once

#include <span>
#include <string_view>

#include "shell/app.h"

namespace vornic::commands {

// Ordered: the record pushes. Their arguments are read on a worker and applied on the main
// thread; main-thread calls that come meanwhile run after them, in the order they came.
enum class Runs { Main, Task, Ordered };

// Installed into the shell. True for every command name (also when reading an argument then
// fails: the call is already answered); false for any other name, which the shell refuses.
bool invoke_handler(shell::Invocation& call);

// Exact, case-sensitive match; names shorter than 8 or longer than 35 bytes never match.
bool is_command(std::string_view name);
// Where the command runs; Main for a name that is no command.
Runs runs_on(std::string_view name);
// The 49 names, in table order.
std::span<const std::string_view> command_names();

}  // namespace vornic::commands
