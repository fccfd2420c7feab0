// What the application builder consumes: everything about the application that is fixed when
// the program is built. src/context/ fills one at start; tests build small ones by hand.
//
// Bulky members (asset bytes, icon pixels) are spans over static data owned by whoever built
// the context (the generated tables live for the whole process); building a context copies none
// of them. A test that builds a context from its own buffers keeps them alive while the
// application runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_authority.h"

namespace vornic::shell {

// Colour with 8 bits per channel.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  // From a packed value with red in the lowest byte, then green, blue and alpha.
  static constexpr Rgba from_u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
            static_cast<std::uint8_t>((v >> 16) & 0xFF), static_cast<std::uint8_t>((v >> 24) & 0xFF)};
  }
  constexpr std::uint32_t to_u32() const {
    return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
  }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// An image as 8-bit RGBA pixels, rows top to bottom (width * height * 4 bytes).
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;

  bool empty() const { return rgba.empty(); }
  // The same image: the same size over the same pixels.
  friend bool operator==(const Icon& a, const Icon& b) {
    return a.width == b.width && a.height == b.height && a.rgba.data() == b.rgba.data() &&
           a.rgba.size() == b.rgba.size();
  }
};

// One window the shell creates at the first turn of its event loop. Fields not listed keep the
// shell's defaults.
struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // a page of the embedded asset table
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool focus = true;
  bool maximized = false;
  bool visible = false;
  bool decorations = false;
  std::optional<Rgba> background_color;  // first paint, before the page draws
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// One file of the web interface, compiled into the program.
struct Asset {
  std::string_view path;       // request path, e.g. "/index.html", "/assets/index-x.js"
  std::string_view mime_type;  // e.g. "text/html"
  std::span<const std::uint8_t> bytes;
  bool brotli = true;  // bytes are a Brotli stream of the file
};

// The hash sources ("'sha256-...'") of one HTML page's inline scripts.
struct PageHashes {
  std::string_view page;  // request path of the page
  std::span<const std::string_view> sources;
};

// The table of embedded assets: static data the table refers to, never copies. Lookups are
// exact on the request path and decode anew each time.
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const Asset> entries, std::span<const std::string_view> global_hashes,
             std::span<const PageHashes> page_hashes)
      : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // The entry of exactly `path`, or null.
  const Asset* find(std::string_view path) const;
  // The file's bytes, decoded; nothing when there is no such entry or its data is corrupt.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const Asset> entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The hash sources for `page`: those of every script file, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view page) const;

  friend bool operator==(const AssetTable& a, const AssetTable& b) {
    return a.entries_.data() == b.entries_.data() && a.entries_.size() == b.entries_.size() &&
           a.global_hashes_.data() == b.global_hashes_.data() && a.page_hashes_.data() == b.page_hashes_.data();
  }

 private:
  std::span<const Asset> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

struct SecurityConfig {
  std::string csp;                                          // the policy text sent with every page
  std::vector<std::string> dangerous_disable_modification;  // directives the shell leaves as given
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS URLs of the release description
  std::string pubkey;                  // Base64 of the signing key file
  std::string windows_install_mode;    // e.g. "passive"
  friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"
  // Parses "1.2.3", "1.2.3-rc.1+abc"; nothing for anything else.
  static std::optional<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// What the shell reports about the application.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct Context {
  std::string identifier;    // reverse-domain application identifier; names the data folders
  std::string product_name;  // "Quorvanel"
  std::string version;       // "3.3.13"
  std::string description;
  std::vector<WindowConfig> windows;
  std::optional<Icon> default_window_icon;
  AssetTable assets;
  SecurityConfig security;
  UpdaterConfig updater;
  std::string dev_url;  // recorded only; the shipped program serves from `assets`
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  nlohmann::json plugins = nlohmann::json::object();  // plug-in settings by plug-in name
  CommandAuthority authority;
};

}  // namespace vornic::shell
