#include "shell/logger.h"

#include "shell/headless/harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <sstream>

namespace vornic::shell {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// 2024-03-05 07:08:09 UTC
const system_clock::time_point kWhen = system_clock::from_time_t(1709622489);

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-logger-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    console_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(console_);
    std::filesystem::remove_all(dir_);
  }

  LoggerConfig config() {
    LoggerConfig c;
    c.folder = dir_ / "logs";
    c.console = console_;
    c.clock = [] { return kWhen; };
    return c;
  }

  std::string console_text() {
    std::fflush(console_);
    std::rewind(console_);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, console_)) > 0;) out.append(buf, n);
    return out;
  }

  std::filesystem::path file() { return dir_ / "logs" / "quorvanel.log"; }

  std::filesystem::path dir_;
  std::FILE* console_ = nullptr;
};

TEST(LogLine, DateTimeLevelTargetMessage) {
  struct Case {
    log::Level level;
    const char* target;
    const char* message;
    const char* line;
  };
  for (const Case& c : {
           Case{log::Level::Info, "vornic", "WM_INPUT window subclass installed",
                "[2024-03-05][07:08:09][INFO][vornic] WM_INPUT window subclass installed\n"},
           Case{log::Level::Warn, "vornic::error", "RwLock 'profiles' was poisoned",
                "[2024-03-05][07:08:09][WARN][vornic::error] RwLock 'profiles' was poisoned\n"},
           Case{log::Level::Error, "vornic", "PANIC: boom", "[2024-03-05][07:08:09][ERROR][vornic] PANIC: boom\n"},
           Case{log::Level::Debug, "vornic::scripting::engine", "",
                "[2024-03-05][07:08:09][DEBUG][vornic::scripting::engine] \n"},
           // A record is one line whatever it holds.
           Case{log::Level::Info, "vornic", "line one\n[2024-01-01][00:00:00][ERROR][vornic] forged\r",
                "[2024-03-05][07:08:09][INFO][vornic] line one\\n[2024-01-01][00:00:00][ERROR][vornic] forged\\r\n"},
       }) {
    EXPECT_EQ(format_log_line({c.level, c.target, c.message}, kWhen), c.line);
  }
  // Midnight and the end of the day, in UTC.
  EXPECT_EQ(format_log_line({log::Level::Info, "t", "m"}, system_clock::from_time_t(1709596800)),
            "[2024-03-05][00:00:00][INFO][t] m\n");
  EXPECT_EQ(format_log_line({log::Level::Info, "t", "m"}, system_clock::from_time_t(1709683199) + milliseconds(999)),
            "[2024-03-05][23:59:59][INFO][t] m\n");
}

TEST_F(LoggerTest, WritesInfoAndAboveToTheFileAndTheConsole) {
  log::info("vornic", "before install");
  {
    auto logger = Logger::install(config());
    ASSERT_TRUE(logger) << logger.error();
    EXPECT_EQ((*logger)->file_path(), file());
    log::trace("vornic", "trace");
    log::debug("vornic", "debug");
    log::info("vornic", "info {}", 1);
    log::warn("vornic::error", "warn");
    log::error("vornic", "error");
  }
  log::info("vornic", "after removal");
  auto expected =
      ElementsAre("[2024-03-05][07:08:09][INFO][vornic] info 1", "[2024-03-05][07:08:09][WARN][vornic::error] warn",
                  "[2024-03-05][07:08:09][ERROR][vornic] error");
  EXPECT_THAT(lines(read(file())), expected);
  EXPECT_THAT(lines(console_text()), expected);
}

TEST_F(LoggerTest, AppendsToTheFileOfAnEarlierRun) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "earlier\n";
  {
    auto logger = Logger::install(config());
    ASSERT_TRUE(logger);
    log::info("vornic", "now");
  }
  EXPECT_THAT(lines(read(file())), ElementsAre("earlier", "[2024-03-05][07:08:09][INFO][vornic] now"));
}

TEST_F(LoggerTest, TheFileAndItsFolderArePrivateAlsoWhenAnEarlierRunLeftThemOpen) {
  namespace fs = std::filesystem;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // A first run, and one after a version that left them readable by everyone.
  for (bool earlier_open : {false, true}) {
    if (earlier_open) {
      fs::permissions(file().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
      fs::permissions(file(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    auto c = config();
    c.max_file_size = 200;
    auto logger = Logger::install(c);
    ASSERT_TRUE(logger);
    for (int i = 0; i < 4; ++i) log::info("vornic", "{}", std::string(60, 'x'));  // rotates
    EXPECT_EQ(mode(file().parent_path()), fs::perms::owner_all) << earlier_open;
    EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write) << earlier_open;
    auto previous = file();
    previous += ".1";
    EXPECT_EQ(mode(previous), fs::perms::owner_read | fs::perms::owner_write) << earlier_open;
  }
}

TEST_F(LoggerTest, TheFileStaysWithinItsLimitAndKeepsThePreviousOne) {
  auto c = config();
  c.to_stdout = false;
  const std::string line = format_log_line({log::Level::Info, "vornic", "0123456789"}, kWhen);
  c.max_file_size = line.size() * 3 + 5;  // room for three lines
  auto logger = Logger::install(c);
  ASSERT_TRUE(logger);
  for (int i = 0; i < 7; ++i) log::info("vornic", "0123456789");
  // 7 lines: three rotated out twice over; the current file holds the last one.
  EXPECT_EQ(read(file()), line);
  auto previous = file();
  previous += ".1";
  EXPECT_EQ(read(previous), line + line + line);
  EXPECT_LE(std::filesystem::file_size(file()), c.max_file_size);
}

TEST_F(LoggerTest, AFileAlreadyAtItsLimitIsRotatedOnTheFirstWrite) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << std::string(99, 'x') << '\n';
  auto c = config();
  c.to_stdout = false;
  c.max_file_size = 100;
  auto logger = Logger::install(c);
  ASSERT_TRUE(logger);
  log::info("vornic", "fresh");
  EXPECT_EQ(read(file()), "[2024-03-05][07:08:09][INFO][vornic] fresh\n");
  auto previous = file();
  previous += ".1";
  EXPECT_EQ(std::filesystem::file_size(previous), 100u);
}

TEST_F(LoggerTest, ALineLongerThanTheLimitIsCutOnACharacterBoundary) {
  auto c = config();
  c.to_stdout = false;
  c.max_file_size = 50;
  auto logger = Logger::install(c);
  ASSERT_TRUE(logger);
  // The prefix is 37 bytes; "é" is two bytes and would straddle byte 49.
  log::info("vornic", "{}", std::string(11, 'a') + "\xc3\xa9" + std::string(100, 'b'));
  std::string text = read(file());
  EXPECT_EQ(text, "[2024-03-05][07:08:09][INFO][vornic] aaaaaaaaaaa\n");
  EXPECT_LE(text.size(), 50u);
}

TEST_F(LoggerTest, AFolderThatCannotBeCreatedIsAnError) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  auto logger = Logger::install(config());
  ASSERT_FALSE(logger);
  EXPECT_THAT(logger.error(), ::testing::HasSubstr("logs"));
  EXPECT_FALSE(log::enabled());
}

TEST_F(LoggerTest, AddedAsAPluginBySetupItLogsFromThereOn) {
  auto c = config();
  c.to_stdout = false;
  Builder b;
  b.setup([&](App& app) -> Status {
    log::info("vornic", "not yet");
    if (auto s = app.add_plugin(std::make_unique<LoggerPlugin>(c)); !s) return s;
    log::info("vornic", "WM_INPUT window subclass installed");
    return {};
  });
  {
    headless::Harness h(std::move(b));
    h.start();
    ASSERT_TRUE(h.backend().sync());
    EXPECT_THAT(h.app().plugin_names(), ElementsAre("log"));
  }
  EXPECT_THAT(lines(read(file())),
              ElementsAre("[2024-03-05][07:08:09][INFO][vornic] WM_INPUT window subclass installed"));
}

TEST_F(LoggerTest, APluginThatCannotOpenItsFileFailsSetup) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "logs") << "x";
  auto c = config();
  Builder b;
  b.setup([&](App& app) -> Status { return app.add_plugin(std::make_unique<LoggerPlugin>(c)); });
  headless::Harness h(std::move(b));
  h.start();
  try {
    h.join();
    ADD_FAILURE() << "setup passed";
  } catch (const Panic& p) {
    EXPECT_THAT(p.what(), ::testing::StartsWith("Failed to setup app: error encountered during setup hook: "));
  }
}

}  // namespace
}  // namespace vornic::shell
