// The report-descriptor reader on descriptors read from real devices (tests/data/hid) and on
// small ones made to show one rule each.
#include "platform/linux/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vornic::platform::linux {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so a wrong path only shows up
// in what a test then checks on the bytes.
Bytes read_data(const std::string& name) {
  std::ifstream in(std::string(QV_TESTS_DIR) + "/data/hid/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One top-level collection as the parser should list it. Empty ids mean that no report id was
// declared inside it.
struct Expected {
  std::uint16_t page;
  std::uint16_t usage;
  Bytes ids;
};

// Compares in order, since a collection's index is also what collection_of_report returns. The
// size assertion leaves this helper before the loop could index past the shorter list; being in a
// helper, it does not end the calling test.
void expect_collections(const HidReportDescriptor& d, const std::vector<Expected>& want) {
  ASSERT_EQ(d.collections.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.collections[i].usage_page, want[i].page);
    EXPECT_EQ(d.collections[i].usage, want[i].usage);
    EXPECT_EQ(d.collections[i].report_ids, want[i].ids);
  }
}

TEST(HidReportDescriptor, RealDevices) {
  struct Case {
    const char* file;
    bool numbered;
    std::vector<Expected> collections;
  };
  const std::vector<Case> cases = {
      // A receiver's vendor interface: two vendor collections, short and long reports.
      {"logitech-c547-if2-vendor.bin", true, {{0xFF00, 0x01, {0x10}}, {0xFF00, 0x02, {0x11}}}},
      // Its keyboard interface: keyboard, consumer control and system control.
      {"logitech-c547-if1-keyboard.bin", true, {{0x01, 0x06, {1}}, {0x0C, 0x01, {3}}, {0x01, 0x80, {4}}}},
      // Its mouse: a vendor usage inside the mouse's collection leaves the collection a mouse.
      {"logitech-c547-if0-mouse.bin", false, {{0x01, 0x02, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_data(c.file);
    // Stops here when the data file is missing or empty, so that this is not mistaken for a
    // parsing failure.
    ASSERT_FALSE(bytes.empty());
    const auto d = parse_hid_report_descriptor(bytes);
    EXPECT_EQ(d.problem, "");
    EXPECT_EQ(d.numbered_reports, c.numbered);
    expect_collections(d, c.collections);
  }
}

TEST(HidReportDescriptor, ItemRules) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Expected> collections;
    std::string problem;
  };
  // In a short item's first byte the low two bits give the data size, and data is little-endian:
  // 0x06, 0x00, 0xFF sets usage page 0xFF00, 0x09 a usage, 0xA1 opens a collection and 0xC0 closes
  // it. The long item's payload is 0xA1, 0xC0, which would open a collection if it were read as
  // items. The four-byte usage 01 00 0C FF is 0xFF0C0001: page 0xFF0C, usage 0x01, over the page
  // 0x01 set before. With report id 0, parsing ends before the collection that follows, so none is
  // listed.
  const std::vector<Case> cases = {
      {"a long item is skipped whole",
       {0xFE, 0x02, 0x10, 0xA1, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0},
       {{0xFF00, 0x01, {}}},
       ""},
      {"Pop restores the usage page Push kept",
       {0x06, 0x00, 0xFF, 0xA4, 0x05, 0x01, 0xB4, 0x09, 0x20, 0xA1, 0x01, 0xC0},
       {{0xFF00, 0x20, {}}},
       ""},
      {"a four-byte usage carries its own page",
       {0x05, 0x01, 0x0B, 0x01, 0x00, 0x0C, 0xFF, 0xA1, 0x01, 0xC0},
       {{0xFF0C, 0x01, {}}},
       ""},
      {"collections inside a collection are not top-level",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0xA1, 0x02, 0xC0, 0xC0},
       {{0xFF00, 0x01, {}}},
       ""},
      {"an item cut off keeps what came before",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0x06, 0x00},
       {{0xFF00, 0x01, {}}},
       "an item is cut off"},
      {"a long item cut off", {0xFE, 0x09, 0x10, 0x01}, {}, "a long item is cut off"},
      {"Pop without Push", {0xB4}, {}, "a Pop without a Push"},
      {"End Collection without Collection", {0xC0}, {}, "an End Collection without a Collection"},
      {"a collection left open",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01},
       {{0xFF00, 0x01, {}}},
       "a Collection is not closed"},
      {"report id 0 is not a report id", {0x85, 0x00, 0xA1, 0x01, 0xC0}, {}, "a report id outside 1 to 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = parse_hid_report_descriptor(c.bytes);
    EXPECT_EQ(d.problem, c.problem);
    expect_collections(d, c.collections);
  }
}

TEST(HidReportDescriptor, NestingAndPushesAreBounded) {
  Bytes deep;
  // None of the 100 collections is closed, yet the depth is what gets reported: the limit stops
  // parsing before the end of input, where an open collection would be noticed.
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0xA1, 0x00});
  EXPECT_EQ(parse_hid_report_descriptor(deep).problem, "collections nested too deep");
  // Parentheses matter here: they make 100 bytes of 0xA4 (Push, no data), while braces would make
  // a vector of two bytes.
  Bytes pushes(100, 0xA4);
  EXPECT_EQ(parse_hid_report_descriptor(pushes).problem, "too many Push items");
}

TEST(HidReportDescriptor, ReportsFindTheirCollection) {
  const auto vendor = parse_hid_report_descriptor(read_data("logitech-c547-if2-vendor.bin"));
  const auto mouse = parse_hid_report_descriptor(read_data("logitech-c547-if0-mouse.bin"));
  struct Case {
    const HidReportDescriptor* d;
    Bytes report;
    int collection;
  };
  // In a numbered descriptor the first byte picks the collection: 0x10 gives index 0 and 0x11
  // index 1, while the undeclared 0x12 and an empty report give -1. The mouse has no report ids,
  // so its leading 0x01 is plain data and the report goes to collection 0.
  const std::vector<Case> cases = {
      {&vendor, {0x10, 0x01, 0x02}, 0}, {&vendor, {0x11, 0xFF}, 1}, {&vendor, {0x12}, -1}, {&vendor, {}, -1},
      {&mouse, {0x01, 0x00}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(collection_of_report(*cases[i].d, cases[i].report), cases[i].collection);
  }
}

}  // namespace
}  // namespace vornic::platform::linux
