// The start-up log's account of which backend serves each platform facility.
#include "platform/backends.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vornic::platform {
namespace {

// The report is shared by the whole process, so it is reset on both sides of each test: before,
// against what ran earlier, and after, so that invented backends do not reach later tests.
class BackendReportTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_backend_report(); }
  void TearDown() override { reset_backend_report(); }

  // Finds the first line with the given start. A missing one fails the test without stopping it
  // and yields an empty line, so the end iterator is never dereferenced.
  static BackendLine line_starting(const std::string& start) {
    const auto lines = backend_report();
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text.starts_with(start); });
    EXPECT_NE(it, lines.end()) << start;
    return it == lines.end() ? BackendLine{} : *it;
  }
};

TEST_F(BackendReportTest, EveryFacilityHasALineAndNothingReportedIsSimulated) {
  const auto lines = backend_report();
  // Holds while Hid is the last facility and the values run from zero without gaps; one added
  // after it must replace it here.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(Facility::Hid) + 1);
  for (const auto& l : lines) {
    EXPECT_TRUE(l.text.ends_with(": simulated")) << l.text;
    EXPECT_FALSE(l.failed) << l.text;
  }
}

TEST_F(BackendReportTest, ARealBackendAndOneThatCouldNotStartAreNamed) {
  report_backend(Facility::Input, "X11 on :5");
  report_backend_failed(Facility::Screen, "the X11 screen", "the display's pixels cannot be read");
  // An empty reason is still reported, as "no reason given" in the expected line.
  report_backend_failed(Facility::Clipboard, "the GTK clipboard", "");
  struct Case {
    const char* line;
    bool failed;
  } cases[] = {
      {"keyboard and mouse: X11 on :5", false},
      {"screen: simulated (the X11 screen could not start: the display's pixels cannot be read)", true},
      {"clipboard: simulated (the GTK clipboard could not start: no reason given)", true},
      {"folders: simulated", false},
  };
  for (const auto& c : cases) {
    // The search key is the expected line up to and including its first colon: "keyboard and
    // mouse: X11 on :5" gives "keyboard and mouse:", and the colon in ":5" plays no part.
    const BackendLine l = line_starting(std::string(c.line).substr(0, std::string(c.line).find(':') + 1));
    EXPECT_EQ(l.text, c.line);
    EXPECT_EQ(l.failed, c.failed) << c.line;
  }
  // A later start of the real backend replaces the failure.
  report_backend(Facility::Screen, "X11 on :5");
  EXPECT_EQ(line_starting("screen:").text, "screen: X11 on :5");
  // The new report must clear the failed flag as well as replace the text.
  EXPECT_FALSE(line_starting("screen:").failed);
}

// On the desktop a facility nobody gave a backend is a failure, not a silent simulation;
// one simulated by choice says why and is not.
TEST_F(BackendReportTest, TheDesktopNamesEveryFacilityLeftWithoutABackend) {
  choose_platform(PlatformChoice::Desktop);
  report_backend(Facility::Input, "X11 on :5");
  report_backend_simulated(Facility::Hid, "no Linux backend for HID devices yet");
  report_backend_failed(Facility::Screen, "the X11 screen", "the display's pixels cannot be read");
  struct Case {
    const char* line;
    bool failed;
  } cases[] = {
      {"keyboard and mouse: X11 on :5", false},
      {"HID devices: simulated (no Linux backend for HID devices yet)", false},
      {"screen: simulated (the X11 screen could not start: the display's pixels cannot be read)", true},
      {"folders: simulated (no backend was chosen for it)", true},
  };
  for (const auto& c : cases) {
    const BackendLine l = line_starting(std::string(c.line).substr(0, std::string(c.line).find(':') + 1));
    EXPECT_EQ(l.text, c.line);
    EXPECT_EQ(l.failed, c.failed) << c.line;
  }
  const auto failed = failed_facilities();
  // Two facilities are not failures: Input, which has a backend, and Hid, simulated by choice.
  // Screen was reported but failed, so it counts along with those nobody reported.
  EXPECT_EQ(failed.size(), static_cast<std::size_t>(Facility::Hid) + 1 - 2);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "screen"), 1);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "keyboard and mouse"), 0);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "HID devices"), 0);

  // The simulated platform (tests, --headless) leaves the same facilities unsaid.
  choose_platform(PlatformChoice::Simulated);
  // Changing the platform keeps the reports already made but alters how silence is judged: folders
  // loses both its reason and its failure, while screen, whose backend really failed, is the one
  // name left in the list.
  EXPECT_EQ(line_starting("folders:").text, "folders: simulated");
  EXPECT_EQ(failed_facilities(), std::vector<std::string>{"screen"});
}

}  // namespace
// The start-up summary names each facility once, on the side the report puts it, so it can
// never say a facility is both real and simulated.
TEST_F(BackendReportTest, TheSummaryPutsEachFacilityOnTheSideOfItsLine) {
  // With nothing real the summary has no "real:" part at all, rather than an empty one.
  EXPECT_EQ(backend_summary(),
            "simulated: keyboard and mouse, key names, windows and foreground, screen, keys to other windows, "
            "sign-in token, settings, folders, processes, program icons, clipboard, desktops, HID devices");
  // Ten of the thirteen facilities become real; the other three are left for the ways of being
  // simulated below.
  for (Facility f :
       {Facility::Input, Facility::KeyboardLayout, Facility::Windows, Facility::WindowKeys, Facility::Credentials,
        Facility::Settings, Facility::Folders, Facility::Processes, Facility::Icons, Facility::Clipboard})
    report_backend(f, "real");
  report_backend_failed(Facility::Screen, "the X11 screen", "the display's pixels cannot be read");
  report_backend_simulated(Facility::Hid, "no Linux backend for HID devices yet");
  report_backend_simulated(Facility::Desktops, "by choice");
  // A failed backend and one simulated by choice share the simulated side, without their reasons.
  // Names keep the order of the first summary, not that of the calls: Hid was reported before
  // Desktops yet comes after it.
  EXPECT_EQ(backend_summary(),
            "real: keyboard and mouse, key names, windows and foreground, keys to other windows, sign-in token, "
            "settings, folders, processes, program icons, clipboard; simulated: screen, desktops, HID devices");
}

}  // namespace vornic::platform
