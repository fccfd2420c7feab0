#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/folders.h"

namespace vornic::platform {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { sim().reset(); }
  void TearDown() override { sim().reset(); }
  static sim::SimFolders& sim() { return sim::folders(); }

  static fs::path local() {
    auto r = folders().known_folder(KnownFolder::LocalAppData);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : fs::path();
  }
};

TEST_F(FoldersTest, DefaultBackendIsTheSimulatedOne) {
  EXPECT_EQ(&folders(), static_cast<Folders*>(&sim::folders()));
  sim::SimFolders other;
  set_folders(&other);
  EXPECT_EQ(&folders(), static_cast<Folders*>(&other));
  set_folders(nullptr);
  EXPECT_EQ(&folders(), static_cast<Folders*>(&sim::folders()));
}

TEST_F(FoldersTest, KnownFoldersAreSeparateDirectoriesInsideTheTemporaryRoot) {
  auto roaming = folders().known_folder(KnownFolder::RoamingAppData);
  ASSERT_TRUE(roaming.ok());
  fs::path loc = local();
  EXPECT_NE(*roaming, loc);
  for (const auto& p : {*roaming, loc}) {
    EXPECT_TRUE(p.is_absolute());
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(p.parent_path().parent_path(), sim().root());
  }
  EXPECT_NE(sim().root().filename().string().find("quorvanel-sim-"), std::string::npos);
}

TEST_F(FoldersTest, ResetEmptiesTheRootButKeepsTheKnownFolders) {
  fs::path root = sim().root();
  ASSERT_TRUE(folders().create_directories(local() / "app" / "icon-cache").ok());
  std::ofstream(local() / "app" / "icon-cache" / "0000000000000000.png") << "x";
  std::ofstream(root / "stray") << "x";
  sim().set_unavailable(KnownFolder::LocalAppData);
  sim().reset();
  EXPECT_EQ(sim().root(), root);
  EXPECT_FALSE(fs::exists(root / "stray"));
  EXPECT_TRUE(fs::is_empty(local()));
}

TEST_F(FoldersTest, AnUnavailableFolderIsAnError) {
  sim().set_unavailable(KnownFolder::LocalAppData);
  auto r = folders().known_folder(KnownFolder::LocalAppData);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("LocalAppData"), std::string::npos);
  EXPECT_TRUE(folders().known_folder(KnownFolder::RoamingAppData).ok());
  sim().set_unavailable(KnownFolder::LocalAppData, false);
  EXPECT_TRUE(folders().known_folder(KnownFolder::LocalAppData).ok());
}

TEST_F(FoldersTest, CreateDirectoriesMakesParentsAndRefusesWhatIsInTheWay) {
  fs::path app = local() / "dev.quorvanel.app";
  ASSERT_TRUE(fs::create_directories(app));
  std::ofstream(app / "icon-cache") << "not a folder";
  sim().deny_create(app / "logs");

  struct Case {
    const char* name;
    fs::path dir;
    bool ok;
  };
  const Case cases[] = {
      {"nested and missing", app / "script-storage" / "deep", true},
      {"already there", app / "script-storage", true},
      {"a file in its place", app / "icon-cache", false},
      {"below a file", app / "icon-cache" / "sub", false},
      {"denied", app / "logs", false},
      {"below a denied one", app / "logs" / "old", false},
      {"sibling of a denied one", app / "logsbook", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = folders().create_directories(c.dir);
    EXPECT_EQ(s.ok(), c.ok) << (s.ok() ? "" : s.error());
    EXPECT_EQ(fs::is_directory(c.dir), c.ok);
  }
}

TEST_F(FoldersTest, EachInstanceHasItsOwnRootRemovedWithIt) {
  fs::path root;
  {
    sim::SimFolders other;
    root = other.root();
    EXPECT_NE(root, sim().root());
    EXPECT_TRUE(fs::is_directory(other.path_of(KnownFolder::RoamingAppData)));
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace vornic::platform
