#include "platform/sim/icons.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/sim/wide_text.h"

namespace vornic::platform::sim {

namespace {

std::u16string fold_path(std::u16string_view s) { return fold_units(until_nul(s)); }

struct Bitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bits_per_pixel = 32;
  std::vector<std::uint8_t> bgra;  // top-down, 4 bytes a pixel whatever the depth
};

struct LiveIcon {
  SimIcon spec;  // pixels filled in
};

struct FailurePoint {
  IconCall call;
  std::uint32_t skip;
  std::uint32_t remaining;
};

constexpr std::size_t kCalls = 8;

std::size_t pixel_bytes(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace

struct SimIcons::Impl {
  mutable std::mutex mu;
  std::map<std::u16string, SimIcon> by_path;  // folded path
  std::unordered_map<IconHandle, LiveIcon> icons;
  std::unordered_map<BitmapHandle, Bitmap> bitmaps;
  std::unordered_set<DcHandle> dcs;
  std::uintptr_t next_handle = 0x10000;
  std::vector<FailurePoint> failures;
  std::array<std::size_t, kCalls> calls{};
  std::size_t bad_releases = 0;

  std::uintptr_t issue() {
    std::uintptr_t h = next_handle;
    next_handle += 0x10;
    return h;
  }

  // Counts the call and tells whether an injected failure answers it.
  bool failing(IconCall call) {
    ++calls[static_cast<std::size_t>(call)];
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->call != call) continue;
      if (it->skip > 0) {
        --it->skip;
        return false;
      }
      if (it->remaining != kAlways && --it->remaining == 0) failures.erase(it);
      return true;
    }
    return false;
  }

  // The shared shape of the three releases: unknown handles are counted, failures keep
  // the handle alive.
  template <class Table>
  bool release(Table& table, std::uintptr_t handle, IconCall call) {
    auto it = handle == 0 ? table.end() : table.find(handle);
    if (it == table.end()) {
      ++calls[static_cast<std::size_t>(call)];
      if (handle != 0) ++bad_releases;
      return false;
    }
    if (failing(call)) return false;
    table.erase(it);
    return true;
  }
};

SimIcons::SimIcons() : impl_(std::make_unique<Impl>()) {}
SimIcons::~SimIcons() = default;

std::vector<std::uint8_t> SimIcons::pattern(std::int32_t width, std::int32_t height, bool with_alpha) {
  std::vector<std::uint8_t> px(pixel_bytes(width, height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      p[0] = static_cast<std::uint8_t>(8 * x);
      p[1] = static_cast<std::uint8_t>(8 * y);
      p[2] = static_cast<std::uint8_t>(4 * (x + y));
      p[3] = with_alpha ? static_cast<std::uint8_t>(0x80 + ((x * y) % 128)) : 0;
    }
  }
  return px;
}

std::uintptr_t SimIcons::file_icon(std::u16string_view path, IconHandle* icon) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failing(IconCall::FileIcon) || icon == nullptr) {
    if (icon != nullptr) *icon = 0;
    return 0;
  }
  *icon = 0;
  auto it = impl_->by_path.find(fold_path(path));
  if (it == impl_->by_path.end()) return 0;
  switch (it->second.icon) {
    case HandleResult::Null: return 1;
    case HandleResult::Invalid: *icon = kInvalidHandle; return 1;
    case HandleResult::Valid: break;
  }
  IconHandle h = impl_->issue();
  impl_->icons.emplace(h, LiveIcon{it->second});
  *icon = h;
  return 1;
}

bool SimIcons::icon_info(IconHandle icon, IconInfo* info) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failing(IconCall::IconInfo) || info == nullptr) return false;
  auto it = impl_->icons.find(icon);
  if (it == impl_->icons.end()) return false;
  const SimIcon& spec = it->second.spec;
  *info = IconInfo{};
  info->hotspot_x = static_cast<std::uint32_t>(std::max(spec.width, 0) / 2);
  info->hotspot_y = static_cast<std::uint32_t>(std::max(spec.height, 0) / 2);
  bool has_color = spec.color == HandleResult::Valid;
  if (spec.mask) {
    // A monochrome icon keeps its image in the lower half of a double-height mask.
    std::int32_t mask_height = has_color ? spec.height : spec.height * 2;
    Bitmap mask{spec.width, mask_height, 1, std::vector<std::uint8_t>(pixel_bytes(spec.width, mask_height))};
    info->mask = impl_->issue();
    impl_->bitmaps.emplace(info->mask, std::move(mask));
  }
  switch (spec.color) {
    case HandleResult::Null: break;
    case HandleResult::Invalid: info->color = kInvalidHandle; break;
    case HandleResult::Valid:
      info->color = impl_->issue();
      impl_->bitmaps.emplace(info->color, Bitmap{spec.width, spec.height, 32, spec.bgra});
      break;
  }
  return true;
}

bool SimIcons::bitmap_object(BitmapHandle bitmap, BitmapObject* out) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failing(IconCall::BitmapObject) || out == nullptr) return false;
  auto it = impl_->bitmaps.find(bitmap);
  if (it == impl_->bitmaps.end()) return false;
  const Bitmap& b = it->second;
  *out = BitmapObject{};
  out->width = b.width;
  out->height = b.height;
  out->width_bytes = ((std::max(b.width, 0) * b.bits_per_pixel + 15) / 16) * 2;
  out->planes = 1;
  out->bits_per_pixel = b.bits_per_pixel;
  return true;
}

DcHandle SimIcons::create_compatible_dc(DcHandle dc) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failing(IconCall::CreateDc)) return 0;
  if (dc != 0 && impl_->dcs.count(dc) == 0) return 0;
  DcHandle h = impl_->issue();
  impl_->dcs.insert(h);
  return h;
}

int SimIcons::dib_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t start, std::uint32_t lines,
                       std::span<std::uint8_t> bits, DibHeader* header, std::uint32_t usage) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failing(IconCall::DibBits)) return 0;
  if (impl_->dcs.count(dc) == 0 || header == nullptr || usage != kDibRgbColors) return 0;
  auto it = impl_->bitmaps.find(bitmap);
  if (it == impl_->bitmaps.end()) return 0;
  const Bitmap& b = it->second;
  const DibHeader& h = *header;
  if (h.size != 40 || h.planes != 1 || h.bit_count != 32 || h.compression != kBiRgb) return 0;
  if (b.width <= 0 || b.height <= 0 || h.width != b.width || h.height == 0 ||
      std::abs(static_cast<std::int64_t>(h.height)) != b.height) {
    return 0;
  }
  auto height = static_cast<std::uint32_t>(b.height);
  if (start >= height || lines == 0) return 0;
  std::uint32_t n = std::min(lines, height - start);
  std::size_t row = static_cast<std::size_t>(b.width) * 4;
  if (bits.size() < row * n) return 0;
  bool top_down = h.height < 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t scan = start + i;  // counted from the first row of the chosen order
    std::uint32_t source = top_down ? scan : height - 1 - scan;
    std::memcpy(bits.data() + row * i, b.bgra.data() + row * source, row);
  }
  return static_cast<int>(n);
}

bool SimIcons::delete_dc(DcHandle dc) {
  std::lock_guard lock(impl_->mu);
  return impl_->release(impl_->dcs, dc, IconCall::DeleteDc);
}

bool SimIcons::delete_object(BitmapHandle bitmap) {
  std::lock_guard lock(impl_->mu);
  return impl_->release(impl_->bitmaps, bitmap, IconCall::DeleteObject);
}

bool SimIcons::destroy_icon(IconHandle icon) {
  std::lock_guard lock(impl_->mu);
  return impl_->release(impl_->icons, icon, IconCall::DestroyIcon);
}

void SimIcons::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->by_path.clear();
  impl_->icons.clear();
  impl_->bitmaps.clear();
  impl_->dcs.clear();
  impl_->failures.clear();
  impl_->calls = {};
  impl_->bad_releases = 0;
}

void SimIcons::set_icon(std::u16string_view path, SimIcon icon) {
  if (icon.bgra.empty()) icon.bgra = pattern(icon.width, icon.height, icon.pattern_alpha);
  // Pixels that do not fill the bitmap are padded with zeros, as fresh bitmap memory is.
  icon.bgra.resize(pixel_bytes(icon.width, icon.height));
  std::lock_guard lock(impl_->mu);
  impl_->by_path[fold_path(path)] = std::move(icon);
}

void SimIcons::remove_icon(std::u16string_view path) {
  std::lock_guard lock(impl_->mu);
  impl_->by_path.erase(fold_path(path));
}

void SimIcons::fail(IconCall call, std::uint32_t times, std::uint32_t skip) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->failures.push_back(FailurePoint{call, skip, times});
}

void SimIcons::clear_failures() {
  std::lock_guard lock(impl_->mu);
  impl_->failures.clear();
}

std::size_t SimIcons::live_icons() const {
  std::lock_guard lock(impl_->mu);
  return impl_->icons.size();
}

std::size_t SimIcons::live_bitmaps() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bitmaps.size();
}

std::size_t SimIcons::live_dcs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dcs.size();
}

std::size_t SimIcons::live_handles() const {
  std::lock_guard lock(impl_->mu);
  return impl_->icons.size() + impl_->bitmaps.size() + impl_->dcs.size();
}

std::size_t SimIcons::bad_releases() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bad_releases;
}

std::size_t SimIcons::calls(IconCall call) const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls[static_cast<std::size_t>(call)];
}

SimIcons& icons() {
  static SimIcons* instance = new SimIcons();
  return *instance;
}

}  // namespace vornic::platform::sim
