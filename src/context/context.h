// The application context: everything fixed when the program is built (product, version,
// the one window "main", the security policy, the shell operations the window may call, the
// updater's settings and the embedded interface). The data is generated at build time by
// tools/context_gen (context/generated.h); generate_context() only assembles it.
#pragma once

#include "context/generated.h"
#include "shell/context.h"

namespace vornic::context {

// Names the local data folder (and with it the `logs` folder and the icon cache).
inline constexpr const char* kIdentifier = "dev.quorvanel.desktop";
inline constexpr const char* kProductName = "Quorvanel";
// The project's version, from CMake's project(); the same text the context carries.
inline constexpr const char* kVersion = QV_VERSION;

// The policy text: directives joined by "; ", sources by single spaces.
std::string policy_text(std::span<const generated::Directive> directives);

// Assembles a context from generated data. Throws (a fatal error of the context thread) when
// the development address or the version does not parse, or a window pattern of the
// permission table is not a valid glob.
shell::Context assemble(const generated::Data& data);

// The context of this program. Runs on the entry's 8 MiB context thread.
shell::Context generate_context();

}  // namespace vornic::context
