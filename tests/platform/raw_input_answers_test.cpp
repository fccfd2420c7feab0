// The answers the wrapping raw-input backends share: sizes asked for with a null buffer, a short
// buffer refused with the size it needs, and the inner backend's devices after their own.
#include "platform/raw_input_answers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"

namespace vornic::platform {
namespace {

TEST(RawInputAnswers, RecordAndHeaderBySizeRules) {
  // The five bytes after the header make the whole record and the header differ in size, so a
  // mix-up of the two commands would show.
  std::vector<std::uint8_t> record(sizeof(RawInputHeader) + 5, 0xAB);
  struct Case {
    std::uint32_t command;
    std::uint32_t room;  // 0: a null buffer
    std::uint32_t result;
    std::uint32_t size_after;
  };
  const auto whole = static_cast<std::uint32_t>(record.size());
  const auto header = static_cast<std::uint32_t>(sizeof(RawInputHeader));
  // When the buffer is one byte short, the result is the error value, but the size is still
  // updated to what is needed.
  const Case cases[] = {
      {RID_INPUT, 0, 0, whole},   {RID_INPUT, whole - 1, kRawInputError, whole}, {RID_INPUT, whole, whole, whole},
      {RID_HEADER, 0, 0, header}, {RID_HEADER, header, header, header},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(c.room);
    std::uint32_t size = c.room;
    // A room of 0 must be passed as an explicit null pointer, because an empty vector's data() is
    // not guaranteed to be null.
    EXPECT_EQ(answer_record(record, c.command, c.room ? buffer.data() : nullptr, &size), c.result) << c.room;
    EXPECT_EQ(size, c.size_after) << c.room;
    if (c.result == kRawInputError) {
      EXPECT_EQ(last_error(), error_code::kInsufficientBuffer);
    }
  }
}

TEST(RawInputAnswers, DeviceNameInUnitsAndInformationWhole) {
  RidDeviceInfo info;
  info.type = RIM_TYPEHID;
  std::uint32_t size = 0;
  EXPECT_EQ(answer_device_info("pad", info, RIDI_DEVICENAME, nullptr, &size), 0u);
  EXPECT_EQ(size, 4u);  // three units and the NUL
  char16_t name[4];
  // The size of 4 left by the null query is passed straight back in, which is the intended order:
  // ask, allocate, fetch.
  EXPECT_EQ(answer_device_info("pad", info, RIDI_DEVICENAME, name, &size), 4u);
  EXPECT_EQ(std::u16string(name), u"pad");
  size = 3;
  EXPECT_EQ(answer_device_info("pad", info, RIDI_DEVICENAME, name, &size), kRawInputError);
  EXPECT_EQ(size, 4u);
  RidDeviceInfo out;
  // Unlike the name, the information is measured in bytes. One byte too few is refused, and the
  // corrected size then lets the next call succeed unchanged.
  size = sizeof out - 1;
  EXPECT_EQ(answer_device_info("pad", info, RIDI_DEVICEINFO, &out, &size), kRawInputError);
  EXPECT_EQ(size, sizeof out);
  EXPECT_EQ(answer_device_info("pad", info, RIDI_DEVICEINFO, &out, &size), sizeof out);
  EXPECT_EQ(out.type, RIM_TYPEHID);
  EXPECT_EQ(answer_device_info("pad", info, 0x1234, &out, &size), kRawInputError);
  // An unknown command is told apart from a short buffer by its error code, since both return the
  // same value.
  EXPECT_EQ(last_error(), error_code::kInvalidParameter);
}

TEST(RawInputAnswers, OwnDevicesComeBeforeTheInnerOnes) {
  // The simulated desktop is shared and this test has no fixture, so it resets the state itself
  // here and again at the end.
  sim::desktop().reset();
  sim::SimRawDevice inner_device;
  inner_device.type = RIM_TYPEKEYBOARD;
  inner_device.path = "inner";
  sim::raw_input().add_device(inner_device);
  std::uint32_t inner = 0;
  // The inner count is asked for instead of assumed to be one, so the checks below hold however
  // many devices the simulation lists.
  ASSERT_EQ(sim::raw_input().get_raw_input_device_list(nullptr, &inner, sizeof(RawInputDeviceListEntry)), 0u);
  std::vector<RawInputDeviceListEntry> inner_list(inner);
  ASSERT_EQ(sim::raw_input().get_raw_input_device_list(inner_list.data(), &inner, sizeof(RawInputDeviceListEntry)),
            inner);
  const std::vector<RawInputDeviceListEntry> own = {{0x7B000000, RIM_TYPEHID}};
  std::uint32_t count = 0;
  EXPECT_EQ(answer_device_list(own, sim::raw_input(), nullptr, &count, sizeof(RawInputDeviceListEntry)), 0u);
  EXPECT_EQ(count, inner + 1);
  // There is room for the inner devices alone but not for the extra one in front, so the combined
  // list must be refused as a whole.
  std::vector<RawInputDeviceListEntry> list(inner);
  count = inner;
  EXPECT_EQ(answer_device_list(own, sim::raw_input(), list.data(), &count, sizeof(RawInputDeviceListEntry)),
            kRawInputError);
  EXPECT_EQ(count, inner + 1);
  list.resize(inner + 1);
  // The count passed in is the one the refusal above stored, which now matches the enlarged list.
  EXPECT_EQ(answer_device_list(own, sim::raw_input(), list.data(), &count, sizeof(RawInputDeviceListEntry)), inner + 1);
  EXPECT_EQ(list[0].device, 0x7B000000u);
  // The inner devices keep their own order, shifted by the single entry placed before them.
  for (std::uint32_t i = 0; i < inner; ++i) EXPECT_EQ(list[i + 1].device, inner_list[i].device);
  // The count is required even when a list buffer is given.
  EXPECT_EQ(answer_device_list(own, sim::raw_input(), list.data(), nullptr, sizeof(RawInputDeviceListEntry)),
            kRawInputError);
  sim::desktop().reset();
}

}  // namespace
}  // namespace vornic::platform
