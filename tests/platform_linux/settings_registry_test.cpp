/*
 * Checks a registry kept in a JSON settings file: values must come back byte for byte, calls must
 * answer with the Windows error codes, and a file that cannot be read, understood or saved must
 * never cost the user data. The tests go through put() and get(), which open a key, do one
 * operation and close it again. Each test has its own temporary directory, and a restart is played
 * by making a second registry on the same file. Several tests put a folder where a file belongs,
 * or the reverse, because that fails even for root.
 */
#include "platform/linux/settings_registry.h"

#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "platform/registry.h"
#include "platform_linux/temp_dir.h"

namespace vornic::platform::linux {
namespace {

namespace fs = std::filesystem;
namespace re = registry_error;
constexpr std::u16string_view kKey = u"SOFTWARE\\Quorvanel";

// Little-endian, as a DWORD is stored: 1 becomes 01 00 00 00.
std::vector<std::uint8_t> dword(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Low byte first, with two zero bytes at the end when `nul` is set, so "dark" takes 10 bytes with
// it and 8 without.
std::vector<std::uint8_t> utf16(std::u16string_view text, bool nul) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(std::uint8_t(c & 0xFF));
    out.push_back(std::uint8_t(c >> 8));
  }
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// create_key also opens a key that exists, so repeated calls add to the same key. The result is
// the first error met, and the handle is closed whether or not the value was saved.
ErrorCode put(Registry& reg, std::u16string_view name, ValueType type, const std::vector<std::uint8_t>& data) {
  RegKey key = 0;
  if (auto e = reg.create_key(Hive::CurrentUser, kKey, key_access::kAllAccess, &key); e != re::kSuccess) return e;
  ErrorCode e = reg.set_value(key, name, type, data.data(), static_cast<std::uint32_t>(data.size()));
  reg.close_key(key);
  return e;
}

// The value's type and bytes, read the two-step way; nothing when it cannot be read.
std::optional<std::pair<ValueType, std::vector<std::uint8_t>>> get(Registry& reg, std::u16string_view key_path,
                                                                   std::u16string_view name) {
  RegKey key = 0;
  if (reg.open_key(Hive::CurrentUser, key_path, key_access::kRead, &key) != re::kSuccess) return std::nullopt;
  ValueType type{};
  std::uint32_t size = 0;
  std::optional<std::pair<ValueType, std::vector<std::uint8_t>>> out;
  // The first query passes no buffer and only learns the size; the second fills a buffer of
  // exactly that size. The key is closed on both outcomes.
  if (reg.query_value(key, name, &type, nullptr, &size) == re::kSuccess) {
    std::vector<std::uint8_t> data(size);
    if (reg.query_value(key, name, &type, data.data(), &size) == re::kSuccess) out = std::pair{type, data};
  }
  reg.close_key(key);
  return out;
}

class SettingsFileRegistryTest : public ::testing::Test {
 protected:
  vornic::testing::TempDir tmp;
  // Uses `tmp`, so it must be declared after it. The folders below the temporary directory do not
  // exist yet; the first write has to make them.
  fs::path file = tmp / "config/dev.quorvanel.desktop/settings.json";
};

TEST_F(SettingsFileRegistryTest, ValuesSurviveARestartByteForByte) {
  const std::vector<std::pair<std::u16string, std::pair<ValueType, std::vector<std::uint8_t>>>> values = {
      {u"CloseToTray", {ValueType::Dword, dword(0)}},
      {u"ServerIndex", {ValueType::Dword, dword(0xFFFFFFFF)}},
      {u"UiTheme", {ValueType::String, utf16(u"dark", true)}},
      // What another program may write: a text without its NUL, a string holding a lone
      // surrogate, an 8-byte value under a DWORD name, an expandable string.
      {u"NoNul", {ValueType::String, utf16(u"dark", false)}},
      {u"LoneSurrogate", {ValueType::String, utf16(std::u16string(1, char16_t(0xD800)), true)}},
      {u"Wide", {ValueType::Dword, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {u"Expand", {ValueType::ExpandString, utf16(u"dark", true)}},
      {u"Empty", {ValueType::Binary, {}}},
  };
  {
    // The block ends this registry before the next one is made, so what `again` returns can only
    // have come from the file.
    SettingsFileRegistry reg(file);
    for (const auto& [name, v] : values) ASSERT_EQ(put(reg, name, v.first, v.second), re::kSuccess);
  }
  SettingsFileRegistry again(file);
  EXPECT_FALSE(again.load_problem());
  for (const auto& [name, v] : values) {
    auto got = get(again, kKey, name);
    ASSERT_TRUE(got) << "value lost";
    EXPECT_EQ(got->first, v.first);
    EXPECT_EQ(got->second, v.second);
  }
  // Plain values are written readably.
  auto doc = nlohmann::json::parse(read_text(file));
  // Compared as whole objects, so an extra field beside "dword" or "string" would fail too.
  EXPECT_EQ(doc["keys"]["SOFTWARE\\Quorvanel"]["CloseToTray"], nlohmann::json({{"dword", 0}}));
  EXPECT_EQ(doc["keys"]["SOFTWARE\\Quorvanel"]["UiTheme"], nlohmann::json({{"string", "dark"}}));
}

TEST_F(SettingsFileRegistryTest, QueryRulesAndNameCase) {
  SettingsFileRegistry reg(file);
  ASSERT_EQ(put(reg, u"CloseToTray", ValueType::Dword, dword(1)), re::kSuccess);
  RegKey key = 0;
  // Key and value names match whatever their case: this path and `closetotray` below find what was
  // written as SOFTWARE\Quorvanel and CloseToTray.
  ASSERT_EQ(reg.open_key(Hive::CurrentUser, u"software\\QUORVANEL", key_access::kRead, &key), re::kSuccess);
  ValueType type{};
  // Two bytes for a four-byte value: the query must report the size it needs and the type but
  // leave the buffer alone, which the 0xAA filling shows.
  std::uint8_t small[2] = {0xAA, 0xAA};
  std::uint32_t size = sizeof small;
  EXPECT_EQ(reg.query_value(key, u"closetotray", &type, small, &size), re::kMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, ValueType::Dword);
  EXPECT_EQ(small[0], 0xAA);  // untouched
  std::uint8_t four[4];
  // In and out parameter: it has to state the buffer's room again before each query.
  size = 4;
  EXPECT_EQ(reg.query_value(key, u"CloseToTray", nullptr, four, &size), re::kSuccess);
  EXPECT_EQ(four[0], 1);
  EXPECT_EQ(reg.query_value(key, u"Missing", &type, four, &size), re::kFileNotFound);
  // A buffer without a size is refused, since its room is unknown.
  EXPECT_EQ(reg.query_value(key, u"CloseToTray", nullptr, four, nullptr), re::kInvalidParameter);
  // A read-only handle cannot write.
  EXPECT_EQ(reg.set_value(key, u"X", ValueType::Dword, four, 4), re::kAccessDenied);
  EXPECT_EQ(reg.close_key(key), re::kSuccess);
  // A closed handle is dead: closing it again and querying through it both fail.
  EXPECT_EQ(reg.close_key(key), re::kInvalidHandle);
  EXPECT_EQ(reg.query_value(key, u"CloseToTray", nullptr, nullptr, &size), re::kInvalidHandle);

  // Starts as 7, so the 0 below proves that a failed open clears the handle.
  RegKey missing = 7;
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, u"SOFTWARE\\Other", key_access::kRead, &missing), re::kFileNotFound);
  EXPECT_EQ(missing, 0u);
  // The parent made on the way exists; the local machine's hive is read-only.
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, u"SOFTWARE", key_access::kRead, &key), re::kSuccess);
  reg.close_key(key);
  EXPECT_EQ(reg.create_key(Hive::LocalMachine, u"SOFTWARE\\Quorvanel", key_access::kAllAccess, &key),
            re::kAccessDenied);
}

TEST_F(SettingsFileRegistryTest, AWriteThatCannotBeSavedFailsAndChangesNothing) {
  SettingsFileRegistry reg(file);
  ASSERT_EQ(put(reg, u"CloseToTray", ValueType::Dword, dword(1)), re::kSuccess);
  // Replace the settings folder by a file: nothing (not even root) can save there now.
  fs::remove_all(file.parent_path());
  // The temporary stream creates a plain file at the folder's path and closes it at the end of the
  // statement.
  std::ofstream(file.parent_path()) << "in the way";
  EXPECT_EQ(put(reg, u"CloseToTray", ValueType::Dword, dword(0)), re::kAccessDenied);
  EXPECT_TRUE(reg.save_problem());
  auto got = get(reg, kKey, u"CloseToTray");
  ASSERT_TRUE(got);
  // The registry still answers with the old 1, not the 0 it failed to save, so memory and the last
  // good save agree.
  EXPECT_EQ(got->second, dword(1));
}

TEST_F(SettingsFileRegistryTest, ACorruptFileIsSetAsideAndEveryCopyKept) {
  fs::create_directories(file.parent_path());
  // Three ways to be unusable: no JSON at all, a format number other than 1, and a negative number
  // where an unsigned DWORD belongs.
  const std::string bad_files[] = {"{not json", R"({"format": 2, "keys": {}})",
                                   R"({"format": 1, "keys": {"K": {"V": {"dword": -1}}}})"};
  for (const auto& bad : bad_files) {
    // The write that ended the last round left a good file here, so each round replaces it with
    // the next bad one before loading.
    std::ofstream(file) << bad;
    SettingsFileRegistry reg(file);
    ASSERT_TRUE(reg.load_problem()) << bad;
    EXPECT_NE(reg.load_problem()->find("it was set aside as " + file.string() + ".corrupt-"), std::string::npos)
        << *reg.load_problem();
    EXPECT_FALSE(get(reg, u"K", u"V"));
    // Once the bad file is set aside, the registry works as an empty one and can save to the
    // original path.
    ASSERT_EQ(put(reg, u"CloseToTray", ValueType::Dword, dword(0)), re::kSuccess);
  }
  // Three set-asides (within one second they are numbered), each with its own text.
  std::multiset<std::string> kept;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("settings.json.corrupt-")) kept.insert(read_text(entry.path()));
  // Compared without order, because a directory listing has none. Equality also rules out a lost,
  // overwritten or additional copy.
  EXPECT_EQ(kept, std::multiset<std::string>(std::begin(bad_files), std::end(bad_files)));
}

TEST_F(SettingsFileRegistryTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder where the file should be: it exists and cannot be read (even by root, unlike
  // a file of mode 000).
  fs::create_directories(file / "inside");
  SettingsFileRegistry reg(file);
  ASSERT_TRUE(reg.load_problem());
  EXPECT_NE(reg.load_problem()->find("cannot read " + file.string() + ": Is a directory"), std::string::npos)
      << *reg.load_problem();
  // A failed read at the start blocks every later save, unlike a corrupt file, which is moved away
  // first. The folder's content must survive the attempt.
  EXPECT_EQ(put(reg, u"CloseToTray", ValueType::Dword, dword(0)), re::kAccessDenied);
  EXPECT_EQ(reg.failure_detail(),
            "cannot write " + file.string() + ": it could not be read at start, so it is not written over");
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(SettingsFileRegistryTest, WriteErrorsCarryThePathAndTheSystemsMessage) {
  SettingsFileRegistry reg(file);
  // Installed process-wide, since core::write_flag takes no registry. It is taken out again before
  // the assertion that could leave the test early and destroy `reg`.
  platform::set_registry(&reg);
  ASSERT_TRUE(core::write_flag(core::kCloseToTray, true));
  fs::remove_all(file.parent_path());
  std::ofstream(file.parent_path()) << "in the way";
  auto failed = core::write_flag(core::kCloseToTray, false);
  platform::set_registry(nullptr);
  ASSERT_FALSE(failed);
  // Code 5 is access denied. The path named is a temporary file beside the settings, with the
  // process id in its name, as that is the file the save opens first; it fails because its parent
  // is now a plain file.
  EXPECT_EQ(failed.error().message(), "RegSetValueExW failed: WIN32_ERROR(5): cannot write " + file.string() + ".tmp-" +
                                          std::to_string(::getpid()) + ": Not a directory");
}

}  // namespace
}  // namespace vornic::platform::linux
