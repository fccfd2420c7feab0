#include "shell/gtk/desktop_icons.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "core/png_encode.h"
#include "platform/utf16.h"

namespace vornic::shell::gtk {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kRed{220, 20, 30};
constexpr Rgb kBlue{10, 40, 200};
constexpr Rgb kGreen{20, 180, 60};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void write_png(const fs::path& file, Rgb colour, std::uint32_t side = 48) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < side * side; ++i) px.insert(px.end(), {colour[0], colour[1], colour[2], 255});
  auto png = core::encode_png_rgba(side, side, px);
  ASSERT_TRUE(png.has_value());
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// A made-up desktop: programs, their desktop entries and a small icon theme.
class DesktopIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-desktop-icons-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* name : {"opt/editor/bin/editor", "bin/player", "opt/Quoted App/run", "bin/lonely", "bin/tried"}) {
      write(root_ / name, "#!/bin/sh\n");
    }
    write(root_ / "icons/hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    write_png(root_ / "icons/hicolor/48x48/apps/editor-icon.png", kRed);
    write_png(root_ / "icons/hicolor/48x48/apps/application-x-executable.png", kBlue);
    write_png(root_ / "pictures/player.png", kGreen, 32);
    auto apps = root_ / "share/applications";
    write(apps / "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=" +
                                       (root_ / "opt/editor/bin/editor").string() + " %F\nIcon=editor-icon\n");
    // A bare command found through PATH, and an icon given as a file.
    write(apps / "sub/player.desktop",
          "[Desktop Entry]\nExec=player --play %U\nIcon=" + (root_ / "pictures/player.png").string() + "\n");
    // A quoted command with a space; the icon of another group is not the entry's.
    write(apps / "quoted.desktop", "[Desktop Action New]\nIcon=player\n\n[Desktop Entry]\nExec=\"" +
                                       (root_ / "opt/Quoted App/run").string() + "\" --new\nIcon=editor-icon\n");
    write(apps / "tried.desktop", "[Desktop Entry]\nTryExec=tried\nExec=sh -c tried\nIcon=editor-icon\n");
    write(apps / "noicon.desktop", "[Desktop Entry]\nExec=lonely\n");

    theme_ = gtk_icon_theme_new();
    std::string icons = (root_ / "icons").string();
    const gchar* search[] = {icons.c_str()};
    gtk_icon_theme_set_search_path(theme_, search, 1);
    gtk_icon_theme_set_custom_theme(theme_, "hicolor");
    options_.application_dirs = {root_ / "share/applications"};
    options_.path_dirs = {root_ / "bin"};
    options_.theme = theme_;
  }
  void TearDown() override {
    g_object_unref(theme_);
    fs::remove_all(root_);
  }

  struct Drawn {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Rgb centre{};
  };

  // Goes the way the icon command goes: file icon, its bitmaps, their size and pixels.
  std::optional<Drawn> draw(DesktopIcons& icons, const fs::path& program) {
    platform::IconHandle icon = 0;
    if (icons.file_icon(platform::utf8_to_utf16(program.string()), &icon) == 0) return std::nullopt;
    platform::IconInfo info;
    EXPECT_TRUE(icons.icon_info(icon, &info));
    platform::BitmapObject bitmap;
    EXPECT_TRUE(icons.bitmap_object(info.color, &bitmap));
    std::vector<std::uint8_t> bits(std::size_t(bitmap.width) * bitmap.height * 4);
    platform::DibHeader header;
    header.width = bitmap.width;
    header.height = -bitmap.height;
    auto dc = icons.create_compatible_dc(0);
    EXPECT_EQ(icons.dib_bits(dc, info.color, 0, std::uint32_t(bitmap.height), bits, &header, 0), bitmap.height);
    std::size_t mid = (std::size_t(bitmap.height / 2) * bitmap.width + bitmap.width / 2) * 4;
    Drawn out{bitmap.width, bitmap.height, {bits[mid + 2], bits[mid + 1], bits[mid]}};
    EXPECT_TRUE(icons.delete_dc(dc));
    EXPECT_TRUE(icons.delete_object(info.color));
    EXPECT_TRUE(icons.delete_object(info.mask));
    EXPECT_TRUE(icons.destroy_icon(icon));
    // Every handle is gone: a second release fails.
    EXPECT_FALSE(icons.destroy_icon(icon));
    return out;
  }

  fs::path root_;
  GtkIconTheme* theme_ = nullptr;
  DesktopIconsOptions options_;
};

TEST_F(DesktopIconsTest, EntriesNameTheIconOfTheProgramTheyRun) {
  struct Case {
    const char* program;
    std::optional<std::string> icon;
  };
  const std::vector<Case> cases = {
      {"opt/editor/bin/editor", "editor-icon"},
      {"bin/player", (root_ / "pictures/player.png").string()},
      {"opt/Quoted App/run", "editor-icon"},
      {"bin/tried", "editor-icon"},
      {"bin/lonely", std::nullopt},  // its entry has no icon
      {"bin/unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_entry_icon(root_ / c.program, options_), c.icon) << c.program;
  }
}

// A program its entry does not start directly (a wrapper script runs it) is known by its
// window's class: the entry's StartupWMClass, else the entry's file name; letter case aside.
TEST_F(DesktopIconsTest, EntriesAreFoundByProgramOrByWindowClass) {
  auto apps = root_ / "share/applications";
  write(apps / "browser.desktop",
        "[Desktop Entry]\nName=Web Browser\nExec=/usr/bin/browser-wrapper %U\nIcon=editor-icon\n"
        "StartupWMClass=browser\n");
  write(apps / "viewer.desktop", "[Desktop Entry]\nName=Viewer\nExec=viewer-wrapper\nIcon=viewer\n");
  write(apps / "gone.desktop", "[Desktop Entry]\nName=Gone\nExec=gone\nHidden=true\nStartupWMClass=Gone\n");
  struct Case {
    const char* program;
    const char* window_class;
    std::optional<DesktopEntry> entry;
  };
  const std::vector<Case> cases = {
      {"opt/editor/bin/editor", "", DesktopEntry{"Editor", "editor-icon"}},
      {"opt/editor/bin/editor", "Browser", DesktopEntry{"Editor", "editor-icon"}},  // the program wins
      {"usr/lib/browser/browser", "Browser", DesktopEntry{"Web Browser", "editor-icon"}},
      {"usr/lib/viewer/viewer", "VIEWER", DesktopEntry{"Viewer", "viewer"}},
      {"usr/lib/browser/browser", "", std::nullopt},
      {"usr/lib/gone/gone", "Gone", std::nullopt},  // a hidden entry is none
      {"usr/lib/other/other", "Other", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_entry_of(root_ / c.program, c.window_class, options_), c.entry)
        << c.program << " " << c.window_class;
}

TEST_F(DesktopIconsTest, DrawsTheEntrysIconOrTheGenericOne) {
  DesktopIcons icons(options_);
  struct Case {
    const char* program;
    std::int32_t side;
    Rgb colour;
  };
  for (const auto& c : std::vector<Case>{{"opt/editor/bin/editor", 48, kRed},
                                         {"bin/player", 48, kGreen},
                                         {"bin/lonely", 48, kBlue},
                                         {"no/such/program", 48, kBlue}}) {
    auto drawn = draw(icons, root_ / c.program);
    ASSERT_TRUE(drawn.has_value()) << c.program;
    EXPECT_EQ(drawn->width, c.side) << c.program;
    EXPECT_EQ(drawn->height, c.side) << c.program;
    EXPECT_EQ(drawn->centre, c.colour) << c.program;
  }
}

TEST_F(DesktopIconsTest, NoIconAtAllWhenTheThemeLacksEvenTheGenericOne) {
  fs::remove(root_ / "icons/hicolor/48x48/apps/application-x-executable.png");
  gtk_icon_theme_rescan_if_needed(theme_);
  DesktopIcons icons(options_);
  platform::IconHandle icon = 7;
  EXPECT_EQ(icons.file_icon(u"/no/such/program", &icon), 0u);
  EXPECT_EQ(icon, 0u);
}

TEST_F(DesktopIconsTest, PixelCopiesRefuseWrongSizesAndShortBuffers) {
  DesktopIcons icons(options_);
  platform::IconHandle icon = 0;
  ASSERT_NE(icons.file_icon(platform::utf8_to_utf16((root_ / "bin/lonely").string()), &icon), 0u);
  platform::IconInfo info;
  ASSERT_TRUE(icons.icon_info(icon, &info));
  std::vector<std::uint8_t> bits(48 * 48 * 4);
  platform::DibHeader header;
  header.width = 48;
  header.height = -47;
  EXPECT_EQ(icons.dib_bits(0, info.color, 0, 48, bits, &header, 0), 0);
  header.height = -48;
  EXPECT_EQ(icons.dib_bits(0, info.color, 0, 48, std::span(bits).first(100), &header, 0), 0);
  EXPECT_EQ(icons.dib_bits(0, info.color + 999, 0, 48, bits, &header, 0), 0);
  EXPECT_EQ(icons.dib_bits(0, info.color, 0, 48, bits, &header, 0), 48);
}

}  // namespace
}  // namespace vornic::shell::gtk
