// The application context: the one window "main", the default window icon, the application
// identifier and the updater settings. Written by hand until the interface's embedded assets
// are generated at build time; the generated table then replaces `assets`.
#pragma once

#include <span>

#include "shell/context.h"

namespace vornic::context {

// Names the local data folder (and with it the `logs` folder and the icon cache).
inline constexpr const char* kIdentifier = "dev.quorvanel.desktop";
inline constexpr const char* kProductName = "Quorvanel";
inline constexpr const char* kVersion = "3.3.13";

// Builds the context from the embedded assets and their security hashes. It does not fail
// in normal operation; the entry runs it on its own thread with a large stack.
shell::Context generate_context(std::span<const shell::Asset> assets,
                                std::span<const shell::CspHash> csp_hashes);

// The context with the assets compiled into this program (none yet).
shell::Context generate_context();

}  // namespace vornic::context
