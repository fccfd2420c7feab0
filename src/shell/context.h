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
};

// One file of the web interface, compiled into the program.
struct Asset {
  std::string path;       // request path, e.g. "/index.html", "/assets/index-x.js"
  std::string mime_type;  // e.g. "text/html"
  std::span<const std::uint8_t> bytes;
  bool brotli = false;    // bytes are a Brotli stream of the file
};

// A content-security hash source that belongs to one HTML page ("'sha256-...'").
struct CspHash {
  std::string page;    // request path of the page
  std::string source;  // hash source text, quotes included
};

// The table of embedded assets. Lookups are exact on `path`.
struct AssetTable {
  std::vector<Asset> entries;
  std::vector<CspHash> csp_hashes;

  const Asset* get(std::string_view path) const {
    for (const auto& a : entries)
      if (a.path == path) return &a;
    return nullptr;
  }
};

struct SecurityConfig {
  std::string csp;                                   // the policy text sent with every page
  std::vector<std::string> dangerous_disable_modification;  // directives the shell leaves as given
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS URLs of the release description
  std::string pubkey;                  // Base64 of the signing key file
  std::string windows_install_mode;    // e.g. "passive"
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
};

}  // namespace vornic::shell
