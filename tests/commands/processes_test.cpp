// get_running_processes on the simulated process table: one entry per path, the file name,
// the case-insensitive stable order, and what is left out.
#include "commands/processes.h"

#include <gtest/gtest.h>

#include "command_harness.h"
#include "platform/sim/desktop.h"

namespace vornic::commands {
namespace {

namespace sim = platform::sim;
using shell::Json;

class ProcessesTest : public ::testing::Test {
 protected:
  ProcessesTest() {
    sim::reset();
    procs().set_own_image_path("C:\\Program Files\\Quorvanel\\quorvanel.exe");
  }
  ~ProcessesTest() override {
    EXPECT_EQ(procs().open_handle_count(), 0u) << "a process handle was left open";
    sim::reset();
  }
  static sim::SimProcesses& procs() { return sim::desktop().processes(); }
  static platform::ProcessId add(const std::string& path) { return procs().add_process({path}); }

  std::vector<std::pair<std::string, std::string>> list() {
    auto reply = app_.call("get_running_processes");
    EXPECT_TRUE(reply.ok) << reply.value;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : reply.value) {
      // Members in declared order, both present.
      EXPECT_EQ(entry.dump().rfind("{\"name\":", 0), 0u) << entry.dump();
      out.emplace_back(entry.at("name").get<std::string>(), entry.at("path").get<std::string>());
    }
    return out;
  }

  testing::CommandApp app_;
};

TEST_F(ProcessesTest, DistinctPathsSortedByNameWithoutRegardToCase) {
  add("C:\\Windows\\notepad.exe");
  add("C:\\Windows\\notepad.exe");  // a second instance
  add("D:\\Portable\\Notepad.exe");
  add("C:\\Tools\\app.exe");
  add("C:\\Tools\\app");
  add("C:\\Tools\\ab.exe");
  add("C:\\Tools\\a.exe");
  add("init");                      // no backslash: the whole path is the name
  add("C:\\Windows\\NOTEPAD.EXE");  // another path by letter case
  const auto expected = std::vector<std::pair<std::string, std::string>>{
      {"a.exe", "C:\\Tools\\a.exe"},
      {"ab.exe", "C:\\Tools\\ab.exe"},
      {"app", "C:\\Tools\\app"},
      {"app.exe", "C:\\Tools\\app.exe"},
      {"init", "init"},
      {"notepad.exe", "C:\\Windows\\notepad.exe"},
      {"Notepad.exe", "D:\\Portable\\Notepad.exe"},
      {"NOTEPAD.EXE", "C:\\Windows\\NOTEPAD.EXE"},
      {"quorvanel.exe", "C:\\Program Files\\Quorvanel\\quorvanel.exe"},
  };
  EXPECT_EQ(list(), expected);
}

// Linux paths: the program is named by the last part of its path, and sorts by it.
TEST_F(ProcessesTest, PosixPathsAreNamedByTheirLastPart) {
  add("/usr/lib/firefox-esr/firefox-esr");
  add("/opt/zed/bin/Alpha");
  add("/usr/bin/bash");
  EXPECT_EQ(list(), (std::vector<std::pair<std::string, std::string>>{
                        {"Alpha", "/opt/zed/bin/Alpha"},
                        {"bash", "/usr/bin/bash"},
                        {"firefox-esr", "/usr/lib/firefox-esr/firefox-esr"},
                        {"quorvanel.exe", "C:\\Program Files\\Quorvanel\\quorvanel.exe"},
                    }));
}

TEST_F(ProcessesTest, ProcessesThatCannotBeOpenedOrQueriedAreLeftOut) {
  const auto denied = add("C:\\Secure\\denied.exe");
  procs().fail_open(denied);
  const auto invalid = add("C:\\Secure\\invalid.exe");
  procs().fail_open(invalid);
  procs().open_gives_invalid_value(invalid);
  const auto unqueried = add("C:\\Secure\\unqueried.exe");
  procs().fail_query(unqueried);
  const std::string fits = "C:\\" + std::string(259 - 3 - 4, 'f') + ".exe";      // 259 units
  const std::string too_long = "C:\\" + std::string(260 - 3 - 4, 'l') + ".exe";  // 260 units
  add(fits);
  add(too_long);

  auto got = list();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, fits);
  EXPECT_EQ(got[1].first, "quorvanel.exe");
}

TEST_F(ProcessesTest, UnpairedSurrogateBecomesReplacementCharacter) {
  procs().add_process({"", std::u16string(u"C:\\x") + char16_t(0xDC00) + u".exe"});
  auto got = list();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second, "C:\\x\xEF\xBF\xBD.exe");
}

TEST_F(ProcessesTest, FailedEnumerationIsAnEmptyList) {
  procs().fail_enum(true);
  auto reply = app_.call("get_running_processes");
  EXPECT_EQ(reply, testing::ok(Json::array()));
}

TEST_F(ProcessesTest, MoreThan4096ProcessesAreAllListed) {
  for (int i = 0; i < 5000; ++i) add(fmt::format("C:\\Many\\p{:04}.exe", i));
  auto got = list();
  ASSERT_EQ(got.size(), 5001u);
  EXPECT_EQ(got.front().first, "p0000.exe");
  EXPECT_EQ(got[4999].first, "p4999.exe");
}

// The programs a user would pick come first: those with a visible window (the simulated
// desktop's windows name no desktop entry, so they carry no title), then the rest; a
// hidden window or one of this application's own does not lift its program.
TEST_F(ProcessesTest, ProgramsWithAVisibleWindowComeFirst) {
  add("/usr/bin/bash");
  const auto zed = add("/opt/zed/bin/zed");
  const auto amp = add("/usr/bin/amp");
  const auto hidden = add("/usr/bin/helper");
  auto& windows = sim::desktop().windows();
  ASSERT_TRUE(windows.add_window({.process = zed, .title = "editor"}));
  ASSERT_TRUE(windows.add_window({.process = zed, .title = "second window of the editor"}));
  ASSERT_TRUE(windows.add_window({.process = amp, .title = "player"}));
  ASSERT_TRUE(windows.add_window({.process = hidden, .title = "tray", .visible = false}));
  ASSERT_TRUE(windows.add_window({.title = "our own window"}));
  auto reply = app_.call("get_running_processes");
  ASSERT_TRUE(reply.ok) << reply.value;
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& entry : reply.value) {
    EXPECT_TRUE(entry.at("title").is_null()) << entry.dump();
    got.emplace_back(entry.at("name").get<std::string>(), entry.at("windowed").get<bool>());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"amp", true}, {"zed", true}, {"bash", false}, {"helper", false}, {"quorvanel.exe", false}}));
}

}  // namespace
}  // namespace vornic::commands
