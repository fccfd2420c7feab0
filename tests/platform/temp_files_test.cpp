#include "platform/temp_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vornic::platform {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended and been reaped.
long gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TempFiles, NamesTellTheFinalNameAndTheWriter) {
  EXPECT_EQ(temp_file_name("settings.json"), fmt::format("settings.json.tmp-{}", ::getpid()));
  const struct {
    const char* file;
    std::optional<std::pair<std::string, long>> want;
  } cases[] = {
      {"settings.json.tmp-4242", std::pair<std::string, long>{"settings.json", 4242}},
      {".a.json.tmp-17-Ab12Cd", std::pair<std::string, long>{".a.json", 17}},
      {"x.tmp-1.tmp-99", std::pair<std::string, long>{"x.tmp-1", 99}},
      {"settings.json", std::nullopt},
      {"settings.json.tmp-", std::nullopt},
      {"settings.json.tmp-0", std::nullopt},
      {"settings.json.tmp-012", std::nullopt},
      {"settings.json.tmp-12a", std::nullopt},
      {"settings.json.tmp-12-abc", std::nullopt},       // not six characters
      {"settings.json.tmp-12-abc/de", std::nullopt},    // not letters and digits
      {"settings.json.tmp-99999999999", std::nullopt},  // no such pid
      {".tmp-12", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_temp_file_name(c.file);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.file;
    if (got) {
      EXPECT_EQ(got->name, c.want->first) << c.file;
      EXPECT_EQ(got->pid, c.want->second) << c.file;
    }
  }
}

TEST(TempFiles, OnlyOurTemporariesWhoseWriterIsGoneAreRemoved) {
  char pattern[] = "/tmp/qv-temps-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir(pattern);
  const long dead = gone_pid();
  ASSERT_TRUE(process_is_gone(dead));
  EXPECT_FALSE(process_is_gone(::getpid()));
  EXPECT_FALSE(process_is_gone(::getppid()));

  const std::string ours_dead = fmt::format("settings.json.tmp-{}", dead);
  const std::string ours_alive = fmt::format("settings.json.tmp-{}", ::getppid());
  const std::string ours_self = temp_file_name("settings.json");
  const std::string other_name = fmt::format("notes.txt.tmp-{}", dead);
  for (const auto& name : {ours_dead, ours_alive, ours_self, other_name, std::string("settings.json")})
    std::ofstream(dir / name) << "{}";
  const std::string a_folder = fmt::format("settings.json.tmp-{}-abcdef", dead);  // ours by name, but no file
  fs::create_directory(dir / a_folder);
  const auto removed = remove_stale_temp_files(dir, [](std::string_view name) { return name == "settings.json"; });
  EXPECT_EQ(removed, std::vector<fs::path>{dir / ours_dead});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_FALSE(left.contains(ours_dead));
  for (const auto& kept : {ours_alive, ours_self, other_name, a_folder, std::string("settings.json")})
    EXPECT_TRUE(left.contains(kept)) << kept;
  EXPECT_TRUE(remove_stale_temp_files(dir / "missing", [](std::string_view) { return true; }).empty());
  fs::remove_all(dir);
}

// What a folder holds, by name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(TempFiles, AReplacedFileHoldsTheNewTextOrTheOldOneAndNoTemporary) {
  char pattern[] = "/tmp/qv-replace-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir(pattern);
  const fs::path file = dir / "state.json";

  ASSERT_TRUE(replace_file(file, "first"));   // a new file
  ASSERT_TRUE(replace_file(file, "second"));  // over an existing one
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir), std::set<std::string>{"state.json"});

  // A folder where the file should be: the rename fails, and the temporary does not stay.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inside");
  auto failed = replace_file(blocked, "text");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("cannot replace " + blocked.string() + ": ", 0), 0u) << failed.error();
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"blocked", "state.json"}));

  // No folder to write in: nothing is made, and the error names the temporary.
  failed = replace_file(dir / "missing" / "state.json", "text");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot write " + (dir / "missing" / temp_file_name("state.json")).string() +
                                ": No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vornic::platform
