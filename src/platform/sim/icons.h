// The simulated shell icons: icons registered per program path (pixels given or generated),
// failure points for each call, and counters of the handles still alive so that tests can
// check every path releases what it obtained. Paths compare case-insensitively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/icons.h"

namespace vornic::platform::sim {

// What the shell hands back in place of a real handle.
enum class HandleResult : std::uint8_t { Valid, Null, Invalid };

struct SimIcon {
  std::int32_t width = 32;
  std::int32_t height = 32;
  // width × height pixels, top row first, bytes blue, green, red, alpha; empty: the
  // generated pattern of SimIcons::pattern.
  std::vector<std::uint8_t> bgra;
  bool pattern_alpha = true;                 // generated pattern: varying alpha, or every alpha byte 0
  HandleResult icon = HandleResult::Valid;   // what file_icon sets
  HandleResult color = HandleResult::Valid;  // the colour bitmap icon_info gives
  bool mask = true;                          // whether icon_info gives a mask bitmap
};

// The calls a failure can be injected into (a failing call answers 0 or false and
// makes or releases nothing).
enum class IconCall : std::uint8_t {
  FileIcon,
  IconInfo,
  BitmapObject,
  CreateDc,
  DibBits,
  DeleteDc,
  DeleteObject,
  DestroyIcon,
};

class SimIcons final : public Icons {
 public:
  static constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();

  SimIcons();
  ~SimIcons() override;

  std::uintptr_t file_icon(std::u16string_view path, IconHandle* icon) override;
  bool icon_info(IconHandle icon, IconInfo* info) override;
  bool bitmap_object(BitmapHandle bitmap, BitmapObject* out) override;
  DcHandle create_compatible_dc(DcHandle dc) override;
  int dib_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t start, std::uint32_t lines, std::span<std::uint8_t> bits,
               DibHeader* header, std::uint32_t usage) override;
  bool delete_dc(DcHandle dc) override;
  bool delete_object(BitmapHandle bitmap) override;
  bool destroy_icon(IconHandle icon) override;

  // --- control API -------------------------------------------------------------------

  // Forgets every icon, failure and counter, and releases every live handle.
  void reset();

  // The icon the shell gives for `path` (replacing an earlier one). Paths without an icon
  // make file_icon answer 0, as for a file that does not exist.
  void set_icon(std::u16string_view path, SimIcon icon);
  void remove_icon(std::u16string_view path);

  // Makes `call` fail `times` times (or for good) after letting `skip` calls through.
  void fail(IconCall call, std::uint32_t times = kAlways, std::uint32_t skip = 0);
  void clear_failures();

  std::size_t live_icons() const;
  std::size_t live_bitmaps() const;
  std::size_t live_dcs() const;
  std::size_t live_handles() const;  // the three together
  // Releases of a handle never handed out or already released (0 excluded).
  std::size_t bad_releases() const;
  std::size_t calls(IconCall call) const;

  // The generated test pixels: blue = 8x, green = 8y, red = 4(x + y) (each mod 256),
  // alpha = 0x80 + ((x·y) mod 128) with alpha, else 0.
  static std::vector<std::uint8_t> pattern(std::int32_t width, std::int32_t height, bool with_alpha);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide simulated icons (also the default backend of platform::icons()).
SimIcons& icons();

}  // namespace vornic::platform::sim
