#include "commands/icons.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/app_paths.h"
#include "core/base64.h"
#include "core/png_encode.h"
#include "core/siphash.h"
#include "core/unicode.h"
#include "platform/folders.h"
#include "platform/icons.h"
#include "platform/temp_files.h"
#include "platform/utf16.h"

namespace vornic::commands {

namespace {

using platform::BitmapHandle;
using platform::IconHandle;
using platform::Icons;

// Shell icons are at most a few hundred pixels a side; a bitmap claiming more is refused
// rather than allocating for it.
constexpr std::int32_t kMaxIconSide = 4096;

bool valid(std::uintptr_t handle) { return handle != 0 && handle != Icons::kInvalidHandle; }

std::string data_url(std::span<const std::uint8_t> png) { return "data:image/png;base64," + core::base64_encode(png); }

// Releases one handle with its matching call when the scope ends, on every path.
template <bool (Icons::*Release)(std::uintptr_t)>
class Owned {
 public:
  explicit Owned(std::uintptr_t handle = 0) : handle_(handle) {}
  ~Owned() {
    if (valid(handle_)) (void)(platform::icons().*Release)(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  std::uintptr_t get() const { return handle_; }

 private:
  std::uintptr_t handle_;
};
using OwnedIcon = Owned<&Icons::destroy_icon>;
using OwnedBitmap = Owned<&Icons::delete_object>;
using OwnedDc = Owned<&Icons::delete_dc>;

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // rows top-down
};

// The file's large icon as 32-bit pixels; none when the shell has none or a bitmap call
// fails. Every handle obtained here is released before it returns.
std::optional<Pixels> extract(const std::string& path) {
  auto& icons = platform::icons();
  std::u16string wide = platform::utf8_to_utf16(path);
  IconHandle raw_icon = 0;
  if (icons.file_icon(wide, &raw_icon) == 0 || !valid(raw_icon)) return std::nullopt;
  // Declared in this order so that they are released as DC, colour, mask, icon.
  OwnedIcon icon(raw_icon);
  platform::IconInfo info;
  if (!icons.icon_info(icon.get(), &info)) return std::nullopt;
  OwnedBitmap mask(info.mask);
  OwnedBitmap color(info.color);
  if (!valid(color.get())) return std::nullopt;
  platform::BitmapObject bitmap;
  if (!icons.bitmap_object(color.get(), &bitmap)) return std::nullopt;
  // A negative or oversized dimension is no icon we can hold.
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > kMaxIconSide || bitmap.height > kMaxIconSide)
    return std::nullopt;
  OwnedDc dc(icons.create_compatible_dc(0));
  Pixels px;
  px.width = static_cast<std::uint32_t>(bitmap.width);
  px.height = static_cast<std::uint32_t>(bitmap.height);
  px.bgra.assign(std::size_t(px.width) * px.height * 4, 0);
  platform::DibHeader header;
  header.size = 40;
  header.width = bitmap.width;
  header.height = -bitmap.height;  // rows from the top down
  header.planes = 1;
  header.bit_count = 32;
  header.compression = platform::kBiRgb;
  // A failed copy leaves the pixels zero, which still makes an (empty) image.
  (void)icons.dib_bits(dc.get(), color.get(), 0, px.height, px.bgra, &header, platform::kDibRgbColors);
  return px;
}

// Blue and red trade places; an icon that carries no alpha at all becomes opaque.
void to_rgba(std::vector<std::uint8_t>& px) {
  bool any_alpha = false;
  for (std::size_t i = 3; i < px.size(); i += 4) any_alpha = any_alpha || px[i] != 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    std::swap(px[i], px[i + 2]);
    if (!any_alpha) px[i + 3] = 255;
  }
}

std::uint32_t big_endian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool is_whole_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  std::size_t at = 8;
  bool first = true;
  while (bytes.size() - at >= 12) {
    const std::uint32_t length = big_endian32(bytes.data() + at);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (length > bytes.size() - at - 12) return false;  // a chunk cut short
    if (first && (type != "IHDR" || length != 13)) return false;
    first = false;
    at += 12 + std::size_t(length);
    if (type == "IEND") return at == bytes.size();
  }
  return false;
}

namespace {

// The cached PNG, or none when the file is missing, cannot be read or is not a whole PNG (a
// write cut short by an earlier crash, or a file of a version that wrote in place).
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_whole_png(bytes)) return std::nullopt;
  return bytes;
}

// Written beside the cache file and renamed over it, so a process killed mid-write leaves at
// most a temporary of its own (cleared at the next start), never a torn icon under the name.
void write_file(const std::filesystem::path& dir, const std::filesystem::path& file,
                std::span<const std::uint8_t> bytes) {
  if (!platform::folders().create_directories(dir)) return;
  const std::filesystem::path temp = dir / platform::temp_file_name(file.filename().string());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string icon_cache_file_name(const std::string& path) {
  std::string key = core::to_lower_full(path);
  key.push_back('\xFF');
  return fmt::format("{:016x}.png", core::siphash13(0, 0, key));
}

CommandResult<std::optional<std::string>> get_app_icon(const std::string& path, shell::App app) {
  const std::string name = icon_cache_file_name(path);
  auto dir = core::icon_cache_dir(app);
  if (!dir) return std::optional<std::string>();
  const std::filesystem::path file = *dir / name;
  // What cannot be read from the cache is extracted again.
  if (auto cached = read_file(file)) return std::optional<std::string>(data_url(*cached));

  auto pixels = extract(path);
  if (!pixels) return std::optional<std::string>();
  to_rgba(pixels->bgra);
  auto png = core::encode_png_rgba(pixels->width, pixels->height, pixels->bgra);
  if (!png) return std::optional<std::string>();
  // A cache that cannot be written only costs the next request an extraction.
  write_file(*dir, file, *png);
  return std::optional<std::string>(data_url(*png));
}

}  // namespace vornic::commands
