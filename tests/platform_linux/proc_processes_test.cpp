/*
 * Checks process listing, handles and image names, first against the real /proc and then against a
 * folder built to look like it. The FakeProc fixture writes one directory per process with a stat
 * file and, if wanted, an exe link, and ProcProcesses is pointed at that folder. The tests follow
 * one path: list ids, open a handle, ask for its image through image_of, close it. Failures are
 * told apart by last_error, which is read right after the failing call.
 */
#include "platform/linux/proc_processes.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/utf16.h"
#include "platform_linux/temp_dir.h"

namespace vornic::platform::linux {
namespace {

namespace fs = std::filesystem;
namespace ec = error_code;

// size goes in as the buffer's capacity and comes back as the length of the name, so the view ends
// there and not at the buffer's end. nullopt stands for any failure; the reason stays in
// last_error.
std::optional<std::string> image_of(Processes& p, ProcessHandle h, std::uint32_t capacity = kMaxPath) {
  std::vector<char16_t> buf(capacity, u'\0');
  std::uint32_t size = capacity;
  if (!p.query_full_process_image_name(h, PROCESS_NAME_WIN32, buf, &size)) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(buf.data(), size));
}

TEST(ProcProcesses, ListsAndNamesTheRunningProcess) {
  ProcProcesses procs;
  const ProcessId self = procs.current_process_id();
  EXPECT_EQ(self, static_cast<ProcessId>(::getpid()));

  std::vector<ProcessId> ids(65536);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(procs.enum_processes(ids, &bytes));
  // bytes counts bytes, not ids; without this cut the unused zero entries at the end would break
  // the sorted check.
  ids.resize(bytes / sizeof(ProcessId));
  EXPECT_NE(std::find(ids.begin(), ids.end(), self), ids.end());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  ProcessHandle h = procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, self);
  ASSERT_NE(h, 0u);
  auto image = image_of(procs, h);
  ASSERT_TRUE(image);
  EXPECT_EQ(fs::path(*image), fs::read_symlink("/proc/self/exe"));
  // A capacity equal to the name's length fails because the terminating NUL needs one more unit:
  // an ASCII name of 13 characters needs 14.
  EXPECT_FALSE(image_of(procs, h, static_cast<std::uint32_t>(image->size())));  // no room for the NUL
  EXPECT_EQ(last_error(), ec::kInsufficientBuffer);
  EXPECT_TRUE(procs.close_handle(h));
  EXPECT_FALSE(procs.close_handle(h));
  EXPECT_FALSE(image_of(procs, h));
  EXPECT_EQ(last_error(), ec::kInvalidHandle);
  EXPECT_EQ(procs.open_handles(), 0u);
}

TEST(ProcProcesses, ACutListSaysSoByFillingTheBuffer) {
  ProcProcesses procs;
  std::vector<ProcessId> one(1);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(procs.enum_processes(one, &bytes));
  // A list that was cut still succeeds, so bytes equal to the buffer's size means there may be
  // more ids and a larger buffer is needed.
  EXPECT_EQ(bytes, sizeof(ProcessId));
}

class FakeProc : public ::testing::Test {
 protected:
  // The state S is field 3 of stat and the numbers 1 to 18 are fields 4 to 21, which puts start in
  // field 22, the start time. A reader has to count from the last closing parenthesis; counting
  // from the first would shift the fields. The exe link's target need not exist.
  void add(ProcessId pid, const std::string& start, const char* exe) {
    fs::create_directories(tmp / std::to_string(pid));
    // The command name may hold blanks and parentheses.
    std::ofstream(tmp / (std::to_string(pid) + "/stat"))
        << pid << " (a (b) c) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " << start << " 20 21\n";
    if (exe) fs::create_symlink(exe, tmp / (std::to_string(pid) + "/exe"));
  }
  vornic::testing::TempDir tmp;
};

TEST_F(FakeProc, AReusedIdDoesNotNameTheNewProgram) {
  add(42, "1000", "/usr/bin/old");
  fs::create_directories(tmp / "self");  // not a process id
  ProcProcesses procs(tmp.path());
  std::vector<ProcessId> ids(8);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(procs.enum_processes(ids, &bytes));
  EXPECT_EQ(bytes, sizeof(ProcessId));
  EXPECT_EQ(ids[0], 42u);

  ProcessHandle h = procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, 42);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(image_of(procs, h), "/usr/bin/old");
  // The old directory has to go first, as create_symlink throws if the exe link is already there.
  // The id stays 42 but the start time goes from 1000 to 2000, which makes the open handle
  // invalid.
  fs::remove_all(tmp / "42");
  add(42, "2000", "/usr/bin/new");
  EXPECT_FALSE(image_of(procs, h));
  EXPECT_EQ(last_error(), ec::kInvalidHandle);
}

TEST_F(FakeProc, OpenRefusesIdZeroAndMissingProcesses) {
  add(7, "5", nullptr);  // a kernel thread: no image
  ProcProcesses procs(tmp.path());
  EXPECT_EQ(procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, 0), 0u);
  EXPECT_EQ(last_error(), ec::kInvalidParameter);
  EXPECT_EQ(procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, 99), 0u);
  EXPECT_EQ(last_error(), ec::kInvalidParameter);
  // Opening works without an exe link; only the question for the image fails.
  ProcessHandle h = procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, 7);
  ASSERT_NE(h, 0u);
  EXPECT_FALSE(image_of(procs, h));
  EXPECT_TRUE(procs.close_handle(h));
}

// Images that are no file on disk name no program: anonymous memory and deleted files.
TEST_F(FakeProc, ImagesThatAreNoFileOnDiskAreLeftOut) {
  struct Case {
    ProcessId pid;
    const char* exe;
    bool listed;
  };
  // The mark of a deleted file is the ending " (deleted)", so a program named just "deleted" is
  // kept. A memfd image is refused even without that ending.
  const Case cases[] = {
      {10, "/usr/bin/firefox-esr", true}, {11, "/memfd:wayland-cursor (deleted)", false},
      {12, "/memfd:jit", false},          {13, "/opt/game/game.bin (deleted)", false},
      {14, "/opt/game/deleted", true},
  };
  for (const Case& c : cases) add(c.pid, "100", c.exe);
  ProcProcesses procs(tmp.path());
  for (const Case& c : cases) {
    ProcessHandle h = procs.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, c.pid);
    ASSERT_NE(h, 0u) << c.exe;
    EXPECT_EQ(image_of(procs, h).has_value(), c.listed) << c.exe;
    EXPECT_TRUE(procs.close_handle(h));
  }
}

}  // namespace
}  // namespace vornic::platform::linux
