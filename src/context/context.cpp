#include "context/context.h"

#include <array>
#include <cstdint>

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

}  // namespace

shell::Context generate_context(std::span<const shell::Asset> assets,
                                std::span<const shell::CspHash> csp_hashes) {
  shell::Context ctx;
  ctx.identifier = kIdentifier;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.description = "Keyboard and mouse automation";

  shell::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.url = "index.html";
  main.width = 1200;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  main.visible = false;      // setup shows it once its background is set
  main.decorations = false;  // the interface draws its own title bar
  ctx.windows.push_back(std::move(main));

  ctx.default_window_icon = shell::Icon{kIconSize, kIconSize, std::span<const std::uint8_t>(kIconPixels)};

  ctx.assets.entries.assign(assets.begin(), assets.end());
  ctx.assets.csp_hashes.assign(csp_hashes.begin(), csp_hashes.end());
  // No update endpoints and no key: the updater stays idle until releases are published.
  ctx.updater = {};
  return ctx;
}

shell::Context generate_context() { return generate_context({}, {}); }

}  // namespace vornic::context
