#include "shell/gtk/desktop_icons.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/processes.h"
#include "platform/utf16.h"
#include "platform/windows.h"

namespace vornic::shell::gtk {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGenericIcon = "application-x-executable";

std::vector<fs::path> split_paths(const char* value, const char* fallback) {
  std::string text = value != nullptr && *value != '\0' ? value : fallback;
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The program of an Exec line: its first word, quotes removed.
std::string first_word(const std::string& exec) {
  std::size_t i = exec.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  std::string word;
  if (exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word.push_back(exec[i]);
    }
    return word;
  }
  std::size_t end = exec.find_first_of(" \t", i);
  return exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (a == b) return true;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

bool runs(const std::string& command, const fs::path& program, const DesktopIconsOptions& options) {
  if (command.empty()) return false;
  if (command.find('/') != std::string::npos) return same_file(command, program);
  for (const auto& dir : options.path_dirs) {
    if (same_file(dir / command, program)) return true;
  }
  return false;
}

struct Entry {
  std::string exec;
  std::string try_exec;
  std::string icon;
  std::string name;
  std::string wm_class;
  bool hidden = false;
};

// The keys of the [Desktop Entry] group; localised keys (Icon[de]) are not the key.
Entry read_entry(const fs::path& file) {
  Entry entry;
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Exec")
      entry.exec = value;
    else if (key == "TryExec")
      entry.try_exec = value;
    else if (key == "Icon")
      entry.icon = value;
    else if (key == "Name")
      entry.name = value;
    else if (key == "StartupWMClass")
      entry.wm_class = value;
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  return entry;
}

bool same_text_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

// The entries of the folders, each file name once (the first folder's wins, as the desktop
// reads them), in folder and then name order.
std::vector<std::pair<std::string, Entry>> all_entries(const DesktopIconsOptions& options) {
  std::vector<std::pair<std::string, Entry>> out;
  std::set<std::string> seen;
  for (const auto& dir : options.application_dirs) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    std::vector<fs::path> files;
    for (const auto& file : it)
      if (file.path().extension() == ".desktop" && file.is_regular_file(ec)) files.push_back(file.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string id = file.stem().string();
      if (!seen.insert(id).second) continue;
      Entry entry = read_entry(file);
      if (entry.hidden) continue;
      out.emplace_back(std::move(id), std::move(entry));
    }
  }
  return out;
}

}  // namespace

std::optional<DesktopEntry> desktop_entry_of(const fs::path& program, std::string_view window_class,
                                             const DesktopIconsOptions& options) {
  const auto entries = all_entries(options);
  for (const auto& [id, entry] : entries)
    if (runs(entry.try_exec, program, options) || runs(first_word(entry.exec), program, options))
      return DesktopEntry{entry.name, entry.icon};
  if (window_class.empty()) return std::nullopt;
  for (const auto& [id, entry] : entries)
    if (!entry.wm_class.empty() && same_text_any_case(entry.wm_class, window_class))
      return DesktopEntry{entry.name, entry.icon};
  for (const auto& [id, entry] : entries)
    if (entry.wm_class.empty() && same_text_any_case(id, window_class)) return DesktopEntry{entry.name, entry.icon};
  return std::nullopt;
}

DesktopIconsOptions DesktopIconsOptions::from_environment() {
  DesktopIconsOptions options;
  const char* home = std::getenv("HOME");
  std::string data_home_fallback = home != nullptr ? std::string(home) + "/.local/share" : "";
  auto dirs = split_paths(std::getenv("XDG_DATA_HOME"), data_home_fallback.c_str());
  for (auto& d : split_paths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) dirs.push_back(d);
  for (auto& d : dirs) options.application_dirs.push_back(d / "applications");
  options.path_dirs = split_paths(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
  return options;
}

std::optional<std::string> desktop_entry_icon(const fs::path& program, const DesktopIconsOptions& options) {
  // Entries without an icon do not stand in the way of a later one that has it.
  for (const auto& [id, entry] : all_entries(options)) {
    if (entry.icon.empty()) continue;
    if (runs(entry.try_exec, program, options) || runs(first_word(entry.exec), program, options)) return entry.icon;
  }
  return std::nullopt;
}

DesktopIcons::DesktopIcons(DesktopIconsOptions options) : options_(std::move(options)) {
  if (options_.theme != nullptr) {
    g_object_ref(options_.theme);
    return;
  }
  // A theme of our own: icons are drawn on the command threads, and the display's shared
  // theme belongs to the main thread.
  options_.theme = gtk_icon_theme_new();
  if (GdkScreen* screen = gdk_screen_get_default()) gtk_icon_theme_set_screen(options_.theme, screen);
}

DesktopIcons::~DesktopIcons() { g_object_unref(options_.theme); }

std::optional<DesktopIcons::Image> DesktopIcons::draw(const std::string& icon_name) {
  std::lock_guard lock(draw_mutex_);
  GError* error = nullptr;
  GdkPixbuf* loaded = nullptr;
  if (!icon_name.empty() && icon_name[0] == '/') {
    loaded = gdk_pixbuf_new_from_file_at_size(icon_name.c_str(), options_.size, options_.size, &error);
  } else {
    loaded =
        gtk_icon_theme_load_icon(options_.theme, icon_name.c_str(), options_.size, GTK_ICON_LOOKUP_FORCE_SIZE, &error);
  }
  if (error != nullptr) g_error_free(error);
  if (loaded == nullptr) return std::nullopt;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (rgba == nullptr) return std::nullopt;
  Image image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.bgra.resize(std::size_t(image.width) * std::size_t(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + std::ptrdiff_t(y) * stride;
    std::uint8_t* out = image.bgra.data() + std::size_t(y) * std::size_t(image.width) * 4;
    for (int x = 0; x < image.width; ++x) {
      out[x * 4 + 0] = row[x * 4 + 2];
      out[x * 4 + 1] = row[x * 4 + 1];
      out[x * 4 + 2] = row[x * 4 + 0];
      out[x * 4 + 3] = row[x * 4 + 3];
    }
  }
  g_object_unref(rgba);
  return image;
}

std::uintptr_t DesktopIcons::keep(std::shared_ptr<const Image> image) {
  std::lock_guard lock(mutex_);
  std::uintptr_t handle = next_++;
  handles_.emplace(handle, std::move(image));
  return handle;
}

namespace {

// The class of a window of the running program at `program`, or empty: what names a
// program that its desktop entry does not start directly.
std::string window_class_of(const std::string& program) {
  auto& windows = platform::windows();
  auto& processes = platform::processes();
  std::string found;
  windows.enum_windows([&](platform::WindowHandle window) {
    platform::ProcessId pid = 0;
    windows.get_window_thread_process_id(window, &pid);
    if (pid == 0) return true;
    const auto handle = processes.open_process(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (handle == 0 || handle == platform::kInvalidHandleValue) return true;
    std::array<char16_t, platform::kMaxPath> buffer{};
    std::uint32_t size = platform::kMaxPath;
    const bool read = processes.query_full_process_image_name(handle, platform::PROCESS_NAME_WIN32, buffer, &size);
    (void)processes.close_handle(handle);
    const std::u16string_view image(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    if (!read || platform::utf16_to_utf8(image) != program) return true;
    found = platform::utf16_to_utf8(windows.get_class_name(window));
    return found.empty();
  });
  return found;
}

}  // namespace

std::optional<std::string> DesktopIcons::program_title(std::u16string_view path, std::u16string_view window_class) {
  auto entry = desktop_entry_of(platform::utf16_to_utf8(path), platform::utf16_to_utf8(window_class), options_);
  if (!entry || entry->name.empty()) return std::nullopt;
  return entry->name;
}

std::uintptr_t DesktopIcons::file_icon(std::u16string_view path, platform::IconHandle* icon) {
  *icon = 0;
  const fs::path program = platform::utf16_to_utf8(path);
  std::optional<Image> image;
  std::optional<std::string> name = desktop_entry_icon(program, options_);
  if (!name) {
    const std::string window_class = window_class_of(program.string());
    if (!window_class.empty())
      if (auto entry = desktop_entry_of(program, window_class, options_); entry && !entry->icon.empty())
        name = entry->icon;
  }
  if (name) image = draw(*name);
  if (!image) image = draw(kGenericIcon);
  if (!image) return 0;
  *icon = keep(std::make_shared<const Image>(std::move(*image)));
  return 1;
}

bool DesktopIcons::icon_info(platform::IconHandle icon, platform::IconInfo* info) {
  std::shared_ptr<const Image> image;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(icon);
    if (it == handles_.end()) return false;
    image = it->second;
  }
  *info = platform::IconInfo{};
  info->color = keep(image);
  info->mask = keep(image);
  return true;
}

bool DesktopIcons::bitmap_object(platform::BitmapHandle bitmap, platform::BitmapObject* out) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(bitmap);
  if (it == handles_.end()) return false;
  *out = platform::BitmapObject{};
  out->width = it->second->width;
  out->height = it->second->height;
  out->width_bytes = it->second->width * 4;
  out->planes = 1;
  out->bits_per_pixel = 32;
  return true;
}

platform::DcHandle DesktopIcons::create_compatible_dc(platform::DcHandle) { return keep(nullptr); }

int DesktopIcons::dib_bits(platform::DcHandle, platform::BitmapHandle bitmap, std::uint32_t start, std::uint32_t lines,
                           std::span<std::uint8_t> bits, platform::DibHeader* header, std::uint32_t) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(bitmap);
  if (it == handles_.end() || !it->second || header == nullptr) return 0;
  const Image& image = *it->second;
  const std::int32_t rows = header->height < 0 ? -header->height : header->height;
  if (header->width != image.width || rows != image.height || header->bit_count != 32) return 0;
  if (start >= std::uint32_t(image.height)) return 0;
  lines = std::min<std::uint32_t>(lines, std::uint32_t(image.height) - start);
  const std::size_t row_bytes = std::size_t(image.width) * 4;
  if (bits.size() < row_bytes * lines) return 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    // Top-down asks row start+i; bottom-up counts scan lines from the bottom row.
    const std::uint32_t row = header->height < 0 ? start + i : std::uint32_t(image.height) - 1 - (start + i);
    std::memcpy(bits.data() + row_bytes * i, image.bgra.data() + row_bytes * row, row_bytes);
  }
  return int(lines);
}

bool DesktopIcons::delete_dc(platform::DcHandle dc) { return delete_object(dc); }

bool DesktopIcons::delete_object(platform::BitmapHandle bitmap) {
  std::lock_guard lock(mutex_);
  return handles_.erase(bitmap) == 1;
}

bool DesktopIcons::destroy_icon(platform::IconHandle icon) { return delete_object(icon); }

}  // namespace vornic::shell::gtk
