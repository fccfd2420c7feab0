#include "context/context.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace vornic::context {

namespace {

constexpr std::uint32_t kIconSize = 32;

// A rounded square in the product's blue with a light key cap in the middle: enough for the
// tray and the window until the designed icon ships with the interface.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      const std::size_t i = (std::size_t(y) * kIconSize + x) * 4;
      const bool corner = (x < 2 || x > kIconSize - 3) && (y < 2 || y > kIconSize - 3);
      const bool cap = x >= 9 && x <= 22 && y >= 9 && y <= 22;
      if (corner) continue;  // transparent
      if (cap) {
        px[i] = 0xF4, px[i + 1] = 0xF6, px[i + 2] = 0xFA;
      } else {
        px[i] = 0x2B, px[i + 1] = 0x5F, px[i + 2] = 0xD9;
      }
      px[i + 3] = 0xFF;
    }
  }
  return px;
}

constexpr auto kIconPixels = make_icon();

// An absolute http(s) address with a host, as the development server's must be.
bool plausible_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == ':') return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string policy_text(std::span<const generated::Directive> directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

shell::Context assemble(const generated::Data& data) {
  shell::Context ctx;
  ctx.product_name = std::string(data.product_name);
  ctx.version = std::string(data.version);
  ctx.identifier = std::string(data.identifier);
  ctx.description = std::string(data.description);

  const generated::WindowData& w = data.window;
  shell::WindowConfig main;
  main.label = std::string(w.label);
  main.title = std::string(w.title);
  main.url = std::string(w.url);
  main.width = w.width;
  main.height = w.height;
  if (w.min_width >= 0) main.min_width = w.min_width;
  if (w.min_height >= 0) main.min_height = w.min_height;
  if (w.max_width >= 0) main.max_width = w.max_width;
  if (w.max_height >= 0) main.max_height = w.max_height;
  main.resizable = w.resizable;
  main.maximizable = w.maximizable;
  main.minimizable = w.minimizable;
  main.closable = w.closable;
  main.center = w.center;
  main.focus = w.focus;
  main.maximized = w.maximized;
  main.visible = w.visible;
  main.decorations = w.decorations;
  if (w.has_background)
    main.background_color = shell::Rgba{w.background[0], w.background[1], w.background[2], w.background[3]};
  ctx.windows.push_back(std::move(main));

  ctx.security.csp = policy_text(data.csp);
  for (const auto& d : data.csp_exclusions) ctx.security.dangerous_disable_modification.emplace_back(d);

  if (!plausible_url(data.dev_url))
    throw std::invalid_argument("the development address \"" + std::string(data.dev_url) + "\" is not a URL");
  ctx.dev_url = std::string(data.dev_url);
  ctx.frontend_dist = std::string(data.frontend_dist);
  for (const auto& icon : data.icons) ctx.bundle_icons.emplace_back(icon);

  for (const auto& e : data.updater_endpoints) ctx.updater.endpoints.emplace_back(e);
  ctx.updater.pubkey = std::string(data.updater_pubkey);
  ctx.updater.windows_install_mode = std::string(data.updater_install_mode);
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = ctx.updater.endpoints;
  updater["pubkey"] = ctx.updater.pubkey;
  updater["windows"] = {{"installMode", ctx.updater.windows_install_mode}};
  ctx.plugins = nlohmann::json::object();
  ctx.plugins["updater"] = nlohmann::json::parse(updater.dump());

  auto version = shell::SemVer::parse(data.version);
  if (!version)
    throw std::invalid_argument("the version \"" + std::string(data.version) + "\" is not a semantic version");
  ctx.package = shell::PackageInfo{std::string(data.product_name), std::move(*version), data.authors, data.description,
                                   data.package_name};

  std::vector<std::string> windows(data.capability_windows.begin(), data.capability_windows.end());
  std::vector<shell::AllowedCommand> allowed;
  allowed.reserve(data.allowed_commands.size());
  for (const auto& key : data.allowed_commands) allowed.push_back({std::string(key), windows, data.capability_local});
  ctx.authority = shell::CommandAuthority(data.manifests, std::move(allowed));  // checks the patterns

  ctx.default_window_icon = shell::Icon{kIconSize, kIconSize, std::span<const std::uint8_t>(kIconPixels)};
  ctx.assets = shell::AssetTable(data.assets, data.global_hashes, data.page_hashes);
  return ctx;
}

shell::Context generate_context() { return assemble(generated::data()); }

}  // namespace vornic::context
