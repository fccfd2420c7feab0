#include "platform/linux/xdg_folders.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform_linux/temp_dir.h"

namespace vornic::platform::linux {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct FolderCase {
  const char* what;
  std::map<std::string, std::string> env;
  KnownFolder folder;
  const char* expected;
};

TEST(XdgFolders, KnownFoldersFollowTheBaseDirectories) {
  const FolderCase cases[] = {
      {"data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}}, KnownFolder::RoamingAppData, "/d"},
      {"data default", {{"HOME", "/home/u"}}, KnownFolder::RoamingAppData, "/home/u/.local/share"},
      {"relative data home ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/d"}},
       KnownFolder::RoamingAppData,
       "/home/u/.local/share"},
      {"empty data home ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}},
       KnownFolder::RoamingAppData,
       "/home/u/.local/share"},
      {"state home", {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/s"}}, KnownFolder::LocalAppData, "/s"},
      {"state default", {{"HOME", "/home/u"}}, KnownFolder::LocalAppData, "/home/u/.local/state"},
  };
  for (const auto& c : cases) {
    XdgFolders folders(env_of(c.env));
    auto got = folders.known_folder(c.folder);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(*got, fs::path(c.expected)) << c.what;
  }
}

TEST(XdgFolders, ConfigHomeAndRelativeHome) {
  EXPECT_EQ(*config_home(env_of({{"HOME", "/h"}})), fs::path("/h/.config"));
  EXPECT_EQ(*config_home(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}})), fs::path("/c"));
  // A relative $HOME is not trusted; the password database answers instead (always absolute).
  auto home = home_directory(env_of({{"HOME", "relative"}}));
  ASSERT_TRUE(home) << home.error();
  EXPECT_TRUE(home->is_absolute());
}

TEST(XdgFolders, CreateDirectoriesMakesPrivateFoldersAndRefusesAFileInTheWay) {
  vornic::testing::TempDir tmp;
  XdgFolders folders(env_of({{"HOME", tmp.path().string()}}));
  const fs::path deep = tmp / "a/b/c";
  ASSERT_TRUE(folders.create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  struct stat st{};
  ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(folders.create_directories(deep));  // already there

  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(folders.create_directories(tmp / "file"));
  EXPECT_FALSE(folders.create_directories(tmp / "file/below"));
}

}  // namespace
}  // namespace vornic::platform::linux
