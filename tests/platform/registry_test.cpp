#include "platform/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/sim/registry.h"

namespace vornic::platform {
namespace {

namespace re = registry_error;
using sim::RegistryOp;

constexpr std::u16string_view kKey = u"SOFTWARE\\Quorvanel";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { sim().reset(); }
  void TearDown() override {
    EXPECT_EQ(sim().open_handles(), 0u) << "a test left a key open";
    sim().reset();
  }
  static sim::SimRegistry& sim() { return sim::registry(); }

  static RegKey open(std::u16string_view sub_key, KeyAccess access = key_access::kRead) {
    RegKey key = 0;
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, sub_key, access, &key), re::kSuccess);
    return key;
  }
};

TEST_F(RegistryTest, DefaultBackendIsTheSimulatedOne) {
  EXPECT_EQ(&registry(), static_cast<Registry*>(&sim::registry()));
  sim::SimRegistry other;
  set_registry(&other);
  EXPECT_EQ(&registry(), static_cast<Registry*>(&other));
  set_registry(nullptr);
  EXPECT_EQ(&registry(), static_cast<Registry*>(&sim::registry()));
}

TEST_F(RegistryTest, WrittenValuesReadBackThroughTheTwoStepQuery) {
  RegKey key = 0;
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key), re::kSuccess);
  const std::uint32_t off = 0;
  const std::u16string theme = u"dark";  // written with its NUL: 10 bytes
  ASSERT_EQ(registry().set_value(key, u"CloseToTray", ValueType::Dword, reinterpret_cast<const std::uint8_t*>(&off), 4),
            re::kSuccess);
  ASSERT_EQ(registry().set_value(key, u"UiTheme", ValueType::String,
                                 reinterpret_cast<const std::uint8_t*>(theme.c_str()), 10),
            re::kSuccess);
  ASSERT_EQ(registry().close_key(key), re::kSuccess);

  EXPECT_EQ(sim().dword(Hive::CurrentUser, kKey, u"CloseToTray"), 0u);
  key = open(kKey);
  ValueType type = ValueType::None;
  std::uint32_t size = 0;
  ASSERT_EQ(registry().query_value(key, u"UiTheme", &type, nullptr, &size), re::kSuccess);
  EXPECT_EQ(type, ValueType::String);
  ASSERT_EQ(size, 10u);
  std::vector<std::uint8_t> buf(size);
  ASSERT_EQ(registry().query_value(key, u"UiTheme", &type, buf.data(), &size), re::kSuccess);
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{'d', 0, 'a', 0, 'r', 0, 'k', 0, 0, 0}));
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

// The query rules a reader depends on, one stored value each.
TEST_F(RegistryTest, QueryAnswersByBufferSize) {
  sim().put_dword(Hive::CurrentUser, kKey, u"Flag", 2);
  sim().put_value(Hive::CurrentUser, kKey, u"Wide", ValueType::Binary, {1, 2, 3, 4, 5, 6, 7, 8});
  sim().put_string(Hive::CurrentUser, kKey, u"NoNul", u"dark", /*with_nul=*/false);
  sim().put_value(Hive::CurrentUser, kKey, u"Empty", ValueType::String, {});

  struct Case {
    const char16_t* name;
    std::uint32_t buffer;  // bytes offered
    ErrorCode result;
    std::uint32_t size_after;
    ValueType type;
    std::vector<std::uint8_t> bytes;  // expected prefix of the buffer
  };
  const Case cases[] = {
      {u"Flag", 4, re::kSuccess, 4, ValueType::Dword, {2, 0, 0, 0}},
      {u"FLAG", 16, re::kSuccess, 4, ValueType::Dword, {2, 0, 0, 0}},  // names ignore case
      {u"Wide", 4, re::kMoreData, 8, ValueType::Binary, {0xEE, 0xEE, 0xEE, 0xEE}},
      {u"Wide", 8, re::kSuccess, 8, ValueType::Binary, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"NoNul", 8, re::kSuccess, 8, ValueType::String, {'d', 0, 'a', 0, 'r', 0, 'k', 0}},
      {u"NoNul", 7, re::kMoreData, 8, ValueType::String, {0xEE}},
      {u"Empty", 4, re::kSuccess, 0, ValueType::String, {0xEE}},
      {u"Missing", 4, re::kFileNotFound, 4, ValueType::None, {0xEE}},
  };
  RegKey key = open(kKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    std::array<std::uint8_t, 16> buf;
    buf.fill(0xEE);
    ValueType type = ValueType::None;
    std::uint32_t size = c.buffer;
    EXPECT_EQ(registry().query_value(key, c.name, &type, buf.data(), &size), c.result);
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buf.begin()));
  }
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, OpenNeverCreatesAndMissingKeysAreNotFound) {
  RegKey key = 7;
  EXPECT_EQ(registry().open_key(Hive::CurrentUser, kKey, key_access::kRead, &key), re::kFileNotFound);
  EXPECT_EQ(key, 0u);
  EXPECT_FALSE(sim().key_exists(Hive::CurrentUser, kKey));
  // Hives are apart: a machine key is not visible under the current user.
  sim().put_string(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Enum\\HID\\X\\1", u"DeviceDesc",
                   u"@input.inf;Acme Pad");
  EXPECT_EQ(
      registry().open_key(Hive::CurrentUser, u"SYSTEM\\CurrentControlSet\\Enum\\HID\\X\\1", key_access::kRead, &key),
      re::kFileNotFound);
  ASSERT_EQ(
      registry().open_key(Hive::LocalMachine, u"system\\currentcontrolset\\enum\\hid\\x\\1", key_access::kRead, &key),
      re::kSuccess);
  std::uint32_t size = 0;
  EXPECT_EQ(registry().query_value(key, u"DeviceDesc", nullptr, nullptr, &size), re::kSuccess);
  EXPECT_EQ(size, 2u * (19 + 1));  // 19 units and the NUL
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, CreateMakesEveryMissingParent) {
  RegKey key = 0;
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"A\\B\\C", key_access::kAllAccess, &key), re::kSuccess);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
  EXPECT_TRUE(sim().key_exists(Hive::CurrentUser, u"A"));
  EXPECT_TRUE(sim().key_exists(Hive::CurrentUser, u"a\\b\\c"));
}

TEST_F(RegistryTest, AKeyOpenedForReadingRefusesWrites) {
  sim().create_key(Hive::CurrentUser, kKey);
  RegKey key = open(kKey);
  const std::uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(registry().set_value(key, u"CloseToTray", ValueType::Dword, one, 4), re::kAccessDenied);
  EXPECT_FALSE(sim().value(Hive::CurrentUser, kKey, u"CloseToTray"));
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, ADeniedKeyRefusesWritesButStillReads) {
  sim().put_dword(Hive::CurrentUser, kKey, u"StopMacrosOnFocusChange", 1);
  RegKey early = 0;  // opened for writing before the key was locked down
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &early), re::kSuccess);
  sim().deny_writes(Hive::CurrentUser, kKey);

  RegKey key = 9;
  EXPECT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key), re::kAccessDenied);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(registry().create_key(Hive::CurrentUser, u"SOFTWARE\\Quorvanel\\Sub", key_access::kRead, &key),
            re::kAccessDenied);  // creating a sub-key writes to the denied key
  EXPECT_EQ(registry().open_key(Hive::CurrentUser, kKey, key_access::kWrite, &key), re::kAccessDenied);
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(registry().set_value(early, u"StopMacrosOnFocusChange", ValueType::Dword, zero, 4), re::kAccessDenied);
  EXPECT_EQ(sim().dword(Hive::CurrentUser, kKey, u"StopMacrosOnFocusChange"), 1u);
  EXPECT_EQ(registry().close_key(early), re::kSuccess);

  key = open(kKey);  // reading is still allowed
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
  // A sibling key is not affected.
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"SOFTWARE\\Other", key_access::kAllAccess, &key), re::kSuccess);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, InjectedFailuresHitTheirOperationKeyAndCount) {
  sim().put_dword(Hive::CurrentUser, kKey, u"ServerIndex", 3);
  sim().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  sim().fail(RegistryOp::Query, Hive::CurrentUser, kKey, re::kAccessDenied, /*times=*/1, u"serverindex");
  sim().fail(RegistryOp::Open, Hive::CurrentUser, u"SOFTWARE", 1450, /*times=*/2);

  RegKey key = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, kKey, key_access::kRead, &key), 1450u);
    EXPECT_EQ(key, 0u);
  }
  key = open(kKey);
  std::uint32_t value = 0;
  std::uint32_t size = 4;
  auto* out = reinterpret_cast<std::uint8_t*>(&value);
  EXPECT_EQ(registry().query_value(key, u"CloseToTray", nullptr, out, &size), re::kSuccess);
  EXPECT_EQ(registry().query_value(key, u"ServerIndex", nullptr, out, &size), re::kAccessDenied);
  EXPECT_EQ(registry().query_value(key, u"ServerIndex", nullptr, out, &size), re::kSuccess);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
  EXPECT_EQ(sim().calls(RegistryOp::Open), 3u);
  EXPECT_EQ(sim().calls(RegistryOp::Query), 3u);

  // A failed write stores nothing.
  sim().fail(RegistryOp::Set, Hive::CurrentUser, {}, 1016);
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key), re::kSuccess);
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(registry().set_value(key, u"CloseToTray", ValueType::Dword, zero, 4), 1016u);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
  EXPECT_EQ(sim().dword(Hive::CurrentUser, kKey, u"CloseToTray"), 1u);
  sim().clear_failures();
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key), re::kSuccess);
  EXPECT_EQ(registry().set_value(key, u"CloseToTray", ValueType::Dword, zero, 4), re::kSuccess);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, HandlesAreCountedAndGoStale) {
  sim().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  RegKey a = open(kKey);
  RegKey b = open(kKey);
  EXPECT_NE(a, b);
  EXPECT_EQ(sim().open_handles(), 2u);
  EXPECT_EQ(registry().close_key(a), re::kSuccess);
  EXPECT_EQ(registry().close_key(a), re::kInvalidHandle);
  std::uint32_t size = 4;
  std::uint8_t buf[4];
  EXPECT_EQ(registry().query_value(a, u"CloseToTray", nullptr, buf, &size), re::kInvalidHandle);

  sim().remove_key(Hive::CurrentUser, u"SOFTWARE");
  EXPECT_EQ(registry().query_value(b, u"CloseToTray", nullptr, buf, &size), re::kKeyDeleted);
  // Re-creating the path does not revive the old handle.
  sim().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  EXPECT_EQ(registry().query_value(b, u"CloseToTray", nullptr, buf, &size), re::kKeyDeleted);
  EXPECT_EQ(registry().close_key(b), re::kSuccess);
  EXPECT_EQ(registry().query_value(b, u"CloseToTray", nullptr, nullptr, nullptr), re::kInvalidHandle);
}

TEST_F(RegistryTest, DataWithoutSizeSlotIsRejected) {
  sim().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  RegKey key = open(kKey);
  std::uint8_t buf[4];
  EXPECT_EQ(registry().query_value(key, u"CloseToTray", nullptr, buf, nullptr), re::kInvalidParameter);
  EXPECT_EQ(registry().query_value(key, u"CloseToTray", nullptr, nullptr, nullptr),
            re::kSuccess);  // existence check
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

TEST_F(RegistryTest, ResetEmptiesEverything) {
  sim().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  sim().deny_writes(Hive::CurrentUser, {});
  RegKey key = open(kKey);
  sim().reset();
  EXPECT_EQ(sim().open_handles(), 0u);
  EXPECT_FALSE(sim().key_exists(Hive::CurrentUser, kKey));
  EXPECT_EQ(registry().close_key(key), re::kInvalidHandle);
  ASSERT_EQ(registry().create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key), re::kSuccess);
  EXPECT_EQ(registry().close_key(key), re::kSuccess);
}

}  // namespace
}  // namespace vornic::platform
