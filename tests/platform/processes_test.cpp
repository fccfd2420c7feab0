/*
 * Exercises process listing, opening and image path queries against a simulated process table.
 * Tests add, remove or break entries through sim().processes() and observe the effect through the
 * public processes() calls, mostly by way of two helpers that list all ids and read one path.
 * Handles opened on the way are counted by the simulation, so several tests end by checking that
 * none is left.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/test_loop_thread.h"

namespace vornic::platform {
namespace {

using testing::SimTest;

class ProcessesTest : public SimTest {
 protected:
  // The call reports bytes written, not entries, hence the division. More than 64 processes would
  // be cut off here without notice.
  static std::vector<ProcessId> all_ids() {
    std::vector<ProcessId> ids(64);
    std::uint32_t bytes = 0;
    EXPECT_TRUE(processes().enum_processes(ids, &bytes));
    ids.resize(bytes / sizeof(ProcessId));
    return ids;
  }
  // Gives no value both when the process cannot be opened and when its path cannot be read, so
  // tests that care which one it was call the interface directly.
  static std::optional<std::u16string> image_of(ProcessId pid, std::uint32_t capacity = kMaxPath) {
    const ProcessHandle h = processes().open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (h == 0 || h == kInvalidHandleValue) return std::nullopt;
    std::vector<char16_t> buf(capacity, u'\0');
    // Goes in as the room in characters and comes back as the path length without its terminator.
    std::uint32_t size = capacity;
    const bool ok = processes().query_full_process_image_name(h, PROCESS_NAME_WIN32, buf, &size);
    // Closing comes before the result is looked at, so a failed query does not leave the handle
    // open.
    EXPECT_TRUE(processes().close_handle(h));
    if (!ok) return std::nullopt;
    return std::u16string(buf.data(), size);
  }
};

TEST_F(ProcessesTest, TableStartsWithIdleSystemAndTheOwnProcess) {
  const ProcessId own = processes().current_process_id();
  EXPECT_EQ(all_ids(), (std::vector<ProcessId>{0, 4, own}));
  EXPECT_EQ(image_of(0), std::nullopt);  // cannot be opened
  EXPECT_EQ(image_of(4), std::nullopt);  // opened, but its image cannot be read
  EXPECT_EQ(image_of(own), u"C:\\Program Files\\Quorvanel\\quorvanel.exe");
  EXPECT_EQ(sim().processes().open_handle_count(), 0u);
}

TEST_F(ProcessesTest, AddedProgramsAreListedInOrderWithTheirPaths) {
  const ProcessId a = sim().processes().add_process({"C:\\Windows\\notepad.exe"});
  // The third field requests an id, with 0 leaving the choice to the table, and the fourth names
  // the parent.
  const ProcessId b = sim().processes().add_process({"C:\\Windows\\notepad.exe", std::nullopt, 0, a});
  EXPECT_NE(a, b);
  EXPECT_EQ(sim().processes().add_process({"x.exe", std::nullopt, a}), 0u);  // id taken
  auto ids = all_ids();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[3], a);
  EXPECT_EQ(ids[4], b);
  EXPECT_EQ(image_of(b), u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(sim().processes().parent_of(b), a);
  sim().processes().remove_process(a);
  // Removing the parent takes only its own entry away; the child stays listed.
  EXPECT_EQ(all_ids().size(), 4u);
  EXPECT_EQ(image_of(a), std::nullopt);
}

TEST_F(ProcessesTest, PathMustFitWithItsTerminator) {
  // The folder is 3 + 250 + 1 = 254 characters. Adding "a.exe" makes 259, which with the NUL just
  // fills kMaxPath, while one more character needs room for 261.
  const std::string folder = "C:\\" + std::string(250, 'd') + "\\";
  const ProcessId fits = sim().processes().add_process({folder + "a.exe"});       // 259 characters
  const ProcessId too_long = sim().processes().add_process({folder + "ab.exe"});  // 260
  ASSERT_EQ(image_of(fits)->size(), 259u);
  EXPECT_EQ(image_of(too_long), std::nullopt);
  // The code from the failed query is still readable here although the helper has closed the
  // handle in between.
  EXPECT_EQ(last_error(), error_code::kInsufficientBuffer);
  EXPECT_EQ(image_of(too_long, 261)->size(), 260u);
}

TEST_F(ProcessesTest, OpenAndQueryFailuresAndTheInvalidHandleValue) {
  const ProcessId p = sim().processes().add_process({"C:\\a.exe"});
  sim().processes().fail_open(p);
  // Clearing the error first proves that the code read below was set by this open.
  set_last_error(0);
  EXPECT_EQ(processes().open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, p), 0u);
  EXPECT_EQ(last_error(), error_code::kAccessDenied);
  sim().processes().open_gives_invalid_value(p);
  EXPECT_EQ(processes().open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, p), kInvalidHandleValue);
  // Both scripted faults have to be lifted, since the helper rejects a zero handle as well as the
  // invalid value.
  sim().processes().fail_open(p, 0);
  sim().processes().open_gives_invalid_value(p, false);
  EXPECT_EQ(image_of(p), u"C:\\a.exe");
  sim().processes().fail_query(p);
  EXPECT_EQ(image_of(p), std::nullopt);
  EXPECT_EQ(processes().open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, 77777), 0u);
  EXPECT_FALSE(processes().close_handle(0x999));
  // The invalid value returned above was never closed, and it must not count as an open handle.
  EXPECT_EQ(sim().processes().open_handle_count(), 0u);
}

TEST_F(ProcessesTest, NativeFormNamesTheVolumeDevice) {
  const ProcessId p = sim().processes().add_process({"C:\\a.exe"});
  const ProcessHandle h = processes().open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, p);
  std::array<char16_t, kMaxPath> buf{};
  std::uint32_t size = kMaxPath;
  ASSERT_TRUE(processes().query_full_process_image_name(h, PROCESS_NAME_NATIVE, buf, &size));
  // The drive letter is replaced by the device path, while the rest of the path stays the same.
  EXPECT_EQ(std::u16string(buf.data(), size), u"\\Device\\HarddiskVolume3\\a.exe");
  processes().close_handle(h);
}

TEST_F(ProcessesTest, EnumerationFillsTheBufferAndCanFail) {
  for (int i = 0; i < 10; ++i) sim().processes().add_process({"C:\\p" + std::to_string(i) + ".exe"});
  std::array<ProcessId, 8> small{};
  std::uint32_t bytes = 0;
  ASSERT_TRUE(processes().enum_processes(small, &bytes));
  // Thirteen processes do not fit in eight slots, yet the call succeeds. A caller has to treat a
  // completely filled buffer as possibly incomplete and ask again with a larger one, as the next
  // call does.
  EXPECT_EQ(bytes, sizeof(small));  // as big as the buffer: the list may have been cut
  std::array<ProcessId, 16> big{};
  ASSERT_TRUE(processes().enum_processes(big, &bytes));
  EXPECT_EQ(bytes, 13 * sizeof(ProcessId));
  sim().processes().fail_enum(true);
  EXPECT_FALSE(processes().enum_processes(big, &bytes));
}

}  // namespace
}  // namespace vornic::platform
