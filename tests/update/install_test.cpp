// Installing into a temporary install folder: the swap and a start of the new program, and
// failures at each step that leave the old program in place and nothing else behind.
#include "update/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

#include "update/fixtures.h"

extern char** environ;

namespace vornic::update {
namespace {

using namespace testing;

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : folder_(temp_folder("install")), program_(folder_ / "quorvanel") {
    write_text(program_, fake_program("3.3.13"));
  }
  ~InstallTest() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts the installed program as a restart would, and returns the version it ran as.
  std::string start_installed() {
    const std::string marker = "QV_STARTED_MARKER=" + (folder_ / "started").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(marker.c_str()));
    env.push_back(nullptr);
    char arg0[] = "quorvanel";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, env.data()) != 0) return "did not start";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string said = read_text(folder_ / "started");
    fs::remove(folder_ / "started");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }

  fs::path folder_;
  fs::path program_;
};

TEST_F(InstallTest, SwapsInTheNewProgramWhichThenStarts) {
  const auto package = tar_gz({{"quorvanel", fake_program("3.4.0"), 0755}, {"README", "notes"}});
  ASSERT_EQ(start_installed(), "3.3.13");
  auto done = install_package(package, program_, "3.4.0");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(start_installed(), "3.4.0");
  EXPECT_EQ(listing(), std::vector<std::string>{"quorvanel"});  // nothing unpacked is left over
}

TEST_F(InstallTest, AFailureAtAnyStepLeavesTheOldProgram) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> package;
    const char* error;
  };
  auto gz = tar_gz({{"quorvanel", fake_program("3.4.0"), 0755}});
  const Case cases[] = {
      {"says another version", tar_gz({{"quorvanel", fake_program("3.4.1"), 0755}}), "not \"Quorvanel 3.4.0\""},
      {"does not run", tar_gz({{"quorvanel", fake_program("3.4.0", 1), 0755}}), "does not run"},
      {"not a program",
       tar_gz({{"quorvanel",
                "\x7f"
                "ELF garbage",
                0755}}),
       "does not start"},
      {"no program", tar_gz({{"quorvanel-helper", fake_program("3.4.0"), 0755}}), "holds no program"},
      {"climbs out", tar_gz({{"../quorvanel", fake_program("3.4.0"), 0755}}), "unsafe name"},
      {"absolute name", tar_gz({{"/tmp/quorvanel", fake_program("3.4.0"), 0755}}), "unsafe name"},
      {"link", tar_gz({{"quorvanel", "", 0777, '2'}}), "not a plain file"},
      {"not gzip", bytes("plain text, not a package"), "not a valid gzip"},
      {"cut short", std::vector<std::uint8_t>(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2)),
       "ends before"},
  };
  for (const Case& c : cases) {
    auto done = install_package(c.package, program_, "3.4.0");
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(listing(), std::vector<std::string>{"quorvanel"}) << c.name;
    EXPECT_EQ(start_installed(), "3.3.13") << c.name;
  }
}

TEST_F(InstallTest, AFullDiskDuringTheUnpackLeavesTheOldProgram) {
  // The file-size limit makes every write past 64 KiB fail as a full disk would, in a child
  // so that the limit touches nothing else of the suite.
  const auto package = tar_gz({{"quorvanel", fake_program("3.4.0") + "#" + std::string(300'000, 'x') + "\n", 0755}});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto done = install_package(package, program_, "3.4.0");
    _exit(!done && done.error().find("cannot unpack the package") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unpack did not fail as a full disk";
  EXPECT_EQ(listing(), std::vector<std::string>{"quorvanel"});
  EXPECT_EQ(start_installed(), "3.3.13");
}

TEST_F(InstallTest, AMissingProgramIsSaidBeforeAnythingIsUnpacked) {
  fs::remove(program_);
  auto done = install_package(tar_gz({{"quorvanel", fake_program("3.4.0"), 0755}}), program_, "3.4.0");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot be found"), std::string::npos) << done.error();
  EXPECT_TRUE(listing().empty());
}

// A new program that never answers --version (or leaves a child holding its output) is
// ended at the deadline, and the install fails leaving the old program.
TEST_F(InstallTest, ANewProgramThatNeverAnswersIsEndedAtTheDeadline) {
  struct Case {
    const char* name;
    std::string program;
  } cases[] = {
      {"never answers", "#!/bin/sh\nexec sleep 600\n"},
      {"answers, but a child keeps its output", "#!/bin/sh\necho 'Quorvanel 3.4.0'\nsleep 600 &\nexit 0\n"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto done =
        install_package(tar_gz({{"quorvanel", c.program, 0755}}), program_, "3.4.0", std::chrono::milliseconds(500));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(60)) << c.name;
    if (std::string(c.name) == "never answers") {
      ASSERT_FALSE(done) << c.name;
      EXPECT_NE(done.error().find("did not answer --version within 0.5 s"), std::string::npos) << done.error();
      EXPECT_EQ(start_installed(), "3.3.13") << c.name;
    } else {
      // What it said counts; what it left running is ended with it.
      EXPECT_TRUE(done) << c.name << ": " << done.error();
      write_text(program_, fake_program("3.3.13"));
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"quorvanel"}) << c.name;
  }
}

// What a killed install left beside the program goes at the next start; a stage of a live
// install and files of other names stay.
TEST_F(InstallTest, StaleStagesOfKilledInstallsAreRemoved) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  fs::create_directories(folder_ / (".quorvanel-update-" + dead + "-0000abcd") / "lib");
  write_text(folder_ / (".quorvanel-update-" + dead + "-0000abcd") / "quorvanel", "x");
  write_text(folder_ / (".quorvanel-update-" + dead + "-00001234.package"), "partial");
  write_text(folder_ / (".quorvanel-old-" + dead + "-00005678"), "old");
  fs::create_directories(folder_ / (".quorvanel-update-" + alive + "-0000ffff"));
  // The older naming carries no pid: removed once old enough.
  fs::create_directories(folder_ / ".quorvanel-update-deadbeef");
  fs::last_write_time(folder_ / ".quorvanel-update-deadbeef", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(folder_ / ".quorvanel-update-cafef00d");
  write_text(folder_ / ".other-update-1-2", "not ours");
  const auto removed = remove_stale_stages(program_);
  EXPECT_EQ(removed.size(), 4u);
  EXPECT_EQ(listing(), (std::vector<std::string>{".other-update-1-2", ".quorvanel-update-" + alive + "-0000ffff",
                                                 ".quorvanel-update-cafef00d", "quorvanel"}));
}

}  // namespace
}  // namespace vornic::update
