/*
 * Drives the icon interface against its simulated backend, mainly through one walk that goes from
 * a path to an icon handle, then to its bitmaps, a device context and finally the pixels. Tests
 * script what the simulation hands back or which call fails, run the walk or make single calls,
 * and then read its counters of live handles and bad releases. That state sits in one shared
 * object, so the fixture clears it around each test and a script must be set after the clearing.
 */
#include "platform/icons.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/sim/icons.h"

namespace vornic::platform {
namespace {

using sim::HandleResult;
using sim::IconCall;
using sim::SimIcon;

constexpr std::u16string_view kTool = u"C:\\Apps\\Tool.exe";

// A failed call may show up as zero or as the invalid value, so both have to be rejected before a
// handle is used or released.
bool valid(std::uintptr_t h) { return h != 0 && h != Icons::kInvalidHandle; }

// An extraction walk that releases every handle it obtained on every path; the sim must
// then count zero live handles whichever step failed.
std::optional<std::vector<std::uint8_t>> extract(std::u16string_view path) {
  Icons& ic = icons();
  IconHandle icon = 0;
  // A nonzero return is not enough: the call can succeed and still leave a null or invalid icon,
  // which the table below exercises. Nothing is owned yet, so there is nothing to release.
  if (ic.file_icon(path, &icon) == 0 || !valid(icon)) return std::nullopt;
  IconInfo info;
  if (!ic.icon_info(icon, &info)) {
    // No bitmaps were handed out when this call fails, so the icon is the only handle to give
    // back.
    ic.destroy_icon(icon);
    return std::nullopt;
  }
  // The two bitmaps belong to the caller separately from the icon, so destroying the icon does not
  // free them. The checks skip a mask or colour bitmap that was not supplied.
  auto release = [&] {
    if (valid(info.color)) ic.delete_object(info.color);
    if (valid(info.mask)) ic.delete_object(info.mask);
    ic.destroy_icon(icon);
  };
  BitmapObject bm;
  // The order matters: the bitmap is queried only when its handle is valid, and its size is read
  // only after the query succeeded. Rejecting zero sizes here also means that zero lines copied
  // can later stand only for failure.
  if (!valid(info.color) || !ic.bitmap_object(info.color, &bm) || bm.width == 0 || bm.height == 0) {
    release();
    return std::nullopt;
  }
  DcHandle dc = ic.create_compatible_dc(0);
  DibHeader header;
  header.width = bm.width;
  // A negative height asks for rows from the top down. A 4 by 3 icon gives a height of -3 and a
  // buffer of 4 * 3 * 4 = 48 bytes.
  header.height = -bm.height;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(bm.width * bm.height) * 4);
  // Without a device context the count stays 0, which cannot equal the nonzero height, so that
  // failure leaves through the same check as a failed read.
  int lines =
      dc != 0 ? ic.dib_bits(dc, info.color, 0, static_cast<std::uint32_t>(bm.height), px, &header, kDibRgbColors) : 0;
  if (dc != 0) ic.delete_dc(dc);
  // Releasing before the line count is judged lets success and failure share one cleanup.
  release();
  if (lines != bm.height) return std::nullopt;
  return px;
}

class IconsTest : public ::testing::Test {
 protected:
  void SetUp() override { sim().reset(); }
  void TearDown() override { sim().reset(); }
  static sim::SimIcons& sim() { return sim::icons(); }
};

TEST_F(IconsTest, DefaultBackendIsTheSimulatedOne) {
  EXPECT_EQ(&icons(), static_cast<Icons*>(&sim::icons()));
  sim::SimIcons other;
  set_icons(&other);
  EXPECT_EQ(&icons(), static_cast<Icons*>(&other));
  // The replacement is a local object, so the default must be put back before it goes out of
  // scope.
  set_icons(nullptr);
  EXPECT_EQ(&icons(), static_cast<Icons*>(&sim::icons()));
}

TEST_F(IconsTest, EveryFailurePointLeavesNoHandleOpen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool pixels;
  };
  // Returns a closure instead of setting the icon at once, because the loop resets the simulation
  // before each case and would wipe anything arranged while the table was built.
  auto spec = [](auto change) {
    return [change] {
      SimIcon icon;
      icon.width = 4;
      icon.height = 3;
      change(icon);
      sim::icons().set_icon(kTool, icon);
    };
  };
  // Sets up an ordinary 4 by 3 icon as well, so the scripted call is the only reason for the walk
  // to fail.
  auto failing = [](IconCall call) {
    return [call] {
      SimIcon icon;
      icon.width = 4;
      icon.height = 3;
      sim::icons().set_icon(kTool, icon);
      sim::icons().fail(call);
    };
  };
  const Case cases[] = {
      {"everything works", spec([](SimIcon&) {}), true},
      {"no such file", [] {}, false},
      {"shell call fails", failing(IconCall::FileIcon), false},
      {"shell gives no icon", spec([](SimIcon& i) { i.icon = HandleResult::Null; }), false},
      {"shell gives an invalid icon", spec([](SimIcon& i) { i.icon = HandleResult::Invalid; }), false},
      {"icon info fails", failing(IconCall::IconInfo), false},
      {"monochrome icon", spec([](SimIcon& i) { i.color = HandleResult::Null; }), false},
      {"invalid colour bitmap", spec([](SimIcon& i) { i.color = HandleResult::Invalid; }), false},
      {"no mask", spec([](SimIcon& i) { i.mask = false; }), true},
      {"bitmap query fails", failing(IconCall::BitmapObject), false},
      {"zero width", spec([](SimIcon& i) { i.width = 0; }), false},
      {"zero height", spec([](SimIcon& i) { i.height = 0; }), false},
      {"device context fails", failing(IconCall::CreateDc), false},
      {"pixel read fails", failing(IconCall::DibBits), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    c.arrange();
    auto px = extract(u"c:\\apps\\TOOL.EXE");  // paths ignore case
    EXPECT_EQ(px.has_value(), c.pixels);
    // The two counters cover opposite mistakes: a handle left open raises the first, while
    // releasing one twice or by the wrong call raises the second.
    EXPECT_EQ(sim().live_handles(), 0u);
    EXPECT_EQ(sim().bad_releases(), 0u);
  }
}

TEST_F(IconsTest, PixelsComeTopDownOrBottomUpAsAsked) {
  SimIcon icon;
  icon.width = 3;
  icon.height = 2;
  sim().set_icon(kTool, icon);
  const auto expected = sim::SimIcons::pattern(3, 2, true);
  ASSERT_EQ(extract(kTool), expected);

  IconHandle h = 0;
  ASSERT_NE(icons().file_icon(kTool, &h), 0u);
  IconInfo info;
  ASSERT_TRUE(icons().icon_info(h, &info));
  BitmapObject bm;
  ASSERT_TRUE(icons().bitmap_object(info.color, &bm));
  EXPECT_EQ(bm.width, 3);
  EXPECT_EQ(bm.height, 2);
  EXPECT_EQ(bm.bits_per_pixel, 32);
  DcHandle dc = icons().create_compatible_dc(0);
  ASSERT_NE(dc, 0u);

  DibHeader header;
  header.width = 3;
  header.height = 2;  // bottom-up: the last row comes first
  // Two rows of three 4-byte pixels make 24 bytes, so each row is 12 bytes and the halves compared
  // below are swapped.
  std::vector<std::uint8_t> px(24, 0xEE);
  EXPECT_EQ(icons().dib_bits(dc, info.color, 0, 2, px, &header, kDibRgbColors), 2);
  EXPECT_TRUE(std::equal(px.begin(), px.begin() + 12, expected.begin() + 12));
  EXPECT_TRUE(std::equal(px.begin() + 12, px.end(), expected.begin()));

  struct Refusal {
    const char* name;
    std::function<void(DibHeader&)> change;
    std::size_t buffer;
  };
  // Where the geometry changes, the buffer grows with it (4 * 2 * 4 = 32 and 3 * 3 * 4 = 36), so
  // the refusal comes from the mismatch with the bitmap and not from lack of room.
  const Refusal refusals[] = {
      {"buffer one byte short", [](DibHeader&) {}, 23},
      {"24 bits per pixel", [](DibHeader& d) { d.bit_count = 24; }, 24},
      {"width differs", [](DibHeader& d) { d.width = 4; }, 32},
      {"height differs", [](DibHeader& d) { d.height = -3; }, 36},
      {"compressed", [](DibHeader& d) { d.compression = 1; }, 24},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    DibHeader d;
    d.width = 3;
    d.height = -2;
    r.change(d);
    std::vector<std::uint8_t> buf(r.buffer, 0xEE);
    EXPECT_EQ(icons().dib_bits(dc, info.color, 0, 2, buf, &d, kDibRgbColors), 0);
    // The filler must survive untouched: a refused read writes nothing, not even a partial row.
    EXPECT_EQ(buf, std::vector<std::uint8_t>(r.buffer, 0xEE));
  }
  EXPECT_TRUE(icons().delete_dc(dc));
  EXPECT_TRUE(icons().delete_object(info.color));
  EXPECT_TRUE(icons().delete_object(info.mask));
  EXPECT_TRUE(icons().destroy_icon(h));
  EXPECT_EQ(sim().live_handles(), 0u);
}

TEST_F(IconsTest, GivenPixelsAndAlphaFreePatternAreDelivered) {
  SimIcon icon;
  icon.width = 2;
  icon.height = 1;
  icon.bgra = {1, 2, 3, 4, 5, 6, 7, 8};
  sim().set_icon(kTool, icon);
  EXPECT_EQ(extract(kTool), icon.bgra);

  SimIcon flat;
  flat.width = 5;
  flat.height = 5;
  flat.pattern_alpha = false;
  sim().set_icon(kTool, flat);
  auto px = extract(kTool);
  ASSERT_TRUE(px);
  // Byte 3 of each 4-byte pixel is its alpha, so starting at 3 and stepping by 4 visits the alpha
  // bytes alone.
  for (std::size_t i = 3; i < px->size(); i += 4) ASSERT_EQ((*px)[i], 0) << i;
}

TEST_F(IconsTest, ReleasesAreCheckedAndCounted) {
  sim().set_icon(kTool, SimIcon{});
  IconHandle h = 0;
  ASSERT_NE(icons().file_icon(kTool, &h), 0u);
  IconInfo info;
  ASSERT_TRUE(icons().icon_info(h, &info));
  IconInfo again;
  ASSERT_TRUE(icons().icon_info(h, &again));  // every call hands out fresh bitmaps
  EXPECT_NE(again.color, info.color);
  // Two queries, each giving a colour bitmap and a mask.
  EXPECT_EQ(sim().live_bitmaps(), 4u);

  EXPECT_FALSE(icons().delete_object(h));  // an icon is not a bitmap
  EXPECT_FALSE(icons().destroy_icon(0));   // zero is harmless and not counted
  EXPECT_EQ(sim().bad_releases(), 1u);

  sim().fail(IconCall::DestroyIcon, 1);
  EXPECT_FALSE(icons().destroy_icon(h));  // a failed release keeps the handle
  EXPECT_EQ(sim().live_icons(), 1u);
  EXPECT_TRUE(icons().destroy_icon(h));
  EXPECT_FALSE(icons().destroy_icon(h));
  // The wrong-kind release was the first and this repeated destroy is the second; the scripted
  // failure is not counted as bad.
  EXPECT_EQ(sim().bad_releases(), 2u);
  EXPECT_FALSE(icons().icon_info(h, &info));  // a destroyed icon has no bitmaps
  EXPECT_EQ(sim().live_bitmaps(), 4u);
  // Calls are counted whatever their outcome: the zero handle, the scripted failure, the success
  // and the repeat.
  EXPECT_EQ(sim().calls(IconCall::DestroyIcon), 4u);
}

TEST_F(IconsTest, FailuresCanSkipCallsAndRunOut) {
  sim().set_icon(kTool, SimIcon{});
  // The first call passes, the second fails, and the third works again because the single failure
  // is used up.
  sim().fail(IconCall::FileIcon, /*times=*/1, /*skip=*/1);
  EXPECT_TRUE(extract(kTool));
  EXPECT_FALSE(extract(kTool));
  EXPECT_TRUE(extract(kTool));
  EXPECT_EQ(sim().calls(IconCall::FileIcon), 3u);
  EXPECT_EQ(sim().live_handles(), 0u);
}

}  // namespace
}  // namespace vornic::platform
