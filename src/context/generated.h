// The layout of the data that tools/context_gen writes at build time from the checked-in
// configuration (src/context/config) and the built interface. generate_context() assembles
// the application context from it; nothing here is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/command_authority.h"
#include "shell/context.h"

namespace vornic::context::generated {

struct WindowData {
  std::string_view label, title, url;
  double width = 0, height = 0;
  double min_width = -1, min_height = -1, max_width = -1, max_height = -1;  // negative: none
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool center = false, focus = true, maximized = false, visible = true, decorations = true;
  bool has_background = false;
  std::uint8_t background[4] = {0, 0, 0, 255};
};

struct Directive {
  std::string_view name;
  std::span<const std::string_view> sources;
};

struct Data {
  std::string_view product_name, version, identifier, description, authors, package_name;
  std::string_view dev_url, frontend_dist;
  std::span<const std::string_view> icons;
  WindowData window;
  std::span<const Directive> csp;
  std::span<const std::string_view> csp_exclusions;
  std::span<const std::string_view> updater_endpoints;
  std::string_view updater_pubkey, updater_install_mode;
  std::span<const shell::PermissionManifest> manifests;
  std::span<const std::string_view> allowed_commands;  // in ascending order
  std::span<const std::string_view> capability_windows;
  bool capability_local = true;
  std::span<const shell::Asset> assets;
  std::span<const std::string_view> global_hashes;
  std::span<const shell::PageHashes> page_hashes;
};

// The program's data: its configuration and the interface it embeds.
const Data& data();

}  // namespace vornic::context::generated
