// Program icons on a Linux desktop: the desktop entry whose command runs the program names
// its icon, which the icon theme draws; a program without one gets the theme's generic
// application icon. Served through the platform's icon calls, so the icon command, its
// cache and its PNG encoding stay as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/icons.h"

typedef struct _GtkIconTheme GtkIconTheme;

namespace vornic::shell::gtk {

struct DesktopIconsOptions {
  // Folders holding *.desktop files, most important first.
  std::vector<std::filesystem::path> application_dirs;
  // Folders of PATH, for entries whose command is a bare program name.
  std::vector<std::filesystem::path> path_dirs;
  // The icon theme to draw with; null makes one that follows the display's theme (made on
  // the main thread, after GTK is set up).
  GtkIconTheme* theme = nullptr;
  int size = 48;

  // The XDG data folders' applications/ and PATH of this process.
  static DesktopIconsOptions from_environment();
};

// What a desktop entry tells of the program it starts.
struct DesktopEntry {
  std::string name;  // Name=
  std::string icon;  // Icon=
  bool operator==(const DesktopEntry&) const = default;
};

// The desktop entry of a program: the first entry (hidden ones left out) whose TryExec or
// Exec program is `program` (an absolute path); else, for a window class, the first whose
// StartupWMClass is that class, or without one whose file name (less ".desktop") is, letter
// case aside: a program started through a wrapper script (/usr/bin/chromium running
// /usr/lib/chromium/chromium) is known by its window. None when no entry matches.
std::optional<DesktopEntry> desktop_entry_of(const std::filesystem::path& program, std::string_view window_class,
                                             const DesktopIconsOptions& options);

// The Icon= value of the entry desktop_entry_of finds by `program` alone and that names an
// icon; none otherwise.
std::optional<std::string> desktop_entry_icon(const std::filesystem::path& program, const DesktopIconsOptions& options);

class DesktopIcons final : public platform::Icons {
 public:
  explicit DesktopIcons(DesktopIconsOptions options);
  ~DesktopIcons() override;

  std::uintptr_t file_icon(std::u16string_view path, platform::IconHandle* icon) override;
  bool icon_info(platform::IconHandle icon, platform::IconInfo* info) override;
  bool bitmap_object(platform::BitmapHandle bitmap, platform::BitmapObject* out) override;
  platform::DcHandle create_compatible_dc(platform::DcHandle dc) override;
  int dib_bits(platform::DcHandle dc, platform::BitmapHandle bitmap, std::uint32_t start, std::uint32_t lines,
               std::span<std::uint8_t> bits, platform::DibHeader* header, std::uint32_t usage) override;
  bool delete_dc(platform::DcHandle dc) override;
  bool delete_object(platform::BitmapHandle bitmap) override;
  bool destroy_icon(platform::IconHandle icon) override;
  std::optional<std::string> program_title(std::u16string_view path, std::u16string_view window_class) override;

 private:
  struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra;  // rows top-down
  };
  std::optional<Image> draw(const std::string& icon_name);
  std::uintptr_t keep(std::shared_ptr<const Image> image);

  DesktopIconsOptions options_;
  std::mutex draw_mutex_;  // one drawing at a time: a theme is not for concurrent use
  std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::map<std::uintptr_t, std::shared_ptr<const Image>> handles_;
};

}  // namespace vornic::shell::gtk
