// The sign-in token in the simulated credential store.
#include "core/credentials.h"

#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "platform/sim/credentials.h"
#include "shell/log.h"

namespace vornic::core {
namespace {

using platform::sim::CredentialOp;

// Gives each test an empty simulated store, which is shared by the whole process. TearDown reads
// the counters before its reset, so a read left unfreed or a bad free is charged to the test that
// caused it.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { store().reset(); }
  void TearDown() override {
    EXPECT_EQ(store().outstanding_reads(), 0u) << "a read was not freed";
    EXPECT_EQ(store().bad_frees(), 0u);
    store().reset();
  }
  static platform::sim::SimCredentials& store() { return platform::sim::credentials(); }
};

TEST_F(CredentialsTest, RoundTripIncludingCharactersOutsideTheBmp) {
  EXPECT_EQ(read_auth_token(kCredentialTarget).value(), std::nullopt);
  const std::string token = "eyJhbGciOi.\xF0\x9F\x94\x91.\xC3\xA9";  // a key emoji and é
  ASSERT_TRUE(write_auth_token(kCredentialTarget, token));
  // Looked up by its literal name rather than through the constant, so a changed target name fails
  // here.
  auto stored = store().stored(u"Quorvanel");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->persist, platform::CredentialPersist::LocalMachine);
  EXPECT_EQ(stored->flags, 0u);
  // UTF-16LE units, the emoji as a surrogate pair, no terminator.
  const std::vector<std::uint8_t> tail = {'.', 0, 0x3D, 0xD8, 0x11, 0xDD, '.', 0, 0xE9, 0};
  // Guards the iterator arithmetic below, which would step before the start of a shorter blob.
  ASSERT_GE(stored->blob.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), stored->blob.end() - tail.size()));
  // Ten letters, a dot, two surrogate units, a dot and one unit for é make 15 units, so 30 bytes.
  // A terminator would make it 32.
  EXPECT_EQ(stored->blob.size(), 2 * (10 + 1 + 2 + 1 + 1));
  EXPECT_EQ(read_auth_token(kCredentialTarget).value(), token);

  ASSERT_TRUE(write_auth_token(kCredentialTarget, "second"));
  EXPECT_EQ(read_auth_token(kCredentialTarget).value(), "second");
  EXPECT_EQ(store().count(), 1u);
}

TEST_F(CredentialsTest, BlobsOfOtherProgramsReadLeniently) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
    std::optional<std::string> token;
  };
  // Only an empty blob reads as no token; a lone byte holds no whole unit and reads as an empty
  // string. Five bytes give two units and the last byte is dropped. The unpaired 0xD800 becomes
  // U+FFFD, EF BF BD in UTF-8. That literal is split because a following b would be taken as part
  // of the hex escape.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"odd size", {'a', 0, 'b', 0, 'c'}, "ab"},
      {"one byte", {'a'}, ""},
      {"unpaired surrogate",
       {'a', 0, 0x00, 0xD8, 'b', 0},
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    store().put(u"Quorvanel", c.blob);
    auto read = read_auth_token(kCredentialTarget);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.token) << c.what;
  }
}

TEST_F(CredentialsTest, EmptyTokenStoresAnEmptyBlobThatReadsAsNone) {
  ASSERT_TRUE(write_auth_token(kCredentialTarget, ""));
  // The comparison also fails if no credential exists, so an empty token must be stored, not
  // treated as a delete.
  EXPECT_EQ(store().blob(u"Quorvanel"), std::vector<std::uint8_t>{});
  EXPECT_EQ(read_auth_token(kCredentialTarget).value(), std::nullopt);
}

TEST_F(CredentialsTest, DeletingTwiceSucceedsBothTimes) {
  ASSERT_TRUE(write_auth_token(kCredentialTarget, "t"));
  EXPECT_TRUE(delete_auth_token(kCredentialTarget));
  // Nothing is left to delete here, and that still counts as success.
  EXPECT_TRUE(delete_auth_token(kCredentialTarget));
  EXPECT_EQ(store().count(), 0u);
}

TEST_F(CredentialsTest, FailuresCarryTheStoresErrorAsCauseAndNeverTheToken) {
  const std::string secret = "s3cr3t-token-value";
  ASSERT_TRUE(write_auth_token(kCredentialTarget, "earlier"));
  // Installed before the first forced failure so that the final loop sees what all three
  // operations log.
  log::CaptureSink sink;

  store().fail(CredentialOp::Write, platform::credential_error::kNoSuchLogonSession);
  auto written = write_auth_token(kCredentialTarget, secret);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "CredWriteW failed");
  // Stops the test before the null cause would be dereferenced. The outer message names only the
  // failed call; the system's code is in the cause.
  ASSERT_NE(written.error().cause(), nullptr);
  EXPECT_NE(written.error().cause()->message().find("(0x80070520)"), std::string::npos)
      << written.error().cause()->message();
  EXPECT_EQ(written.error().chain().find(secret), std::string::npos);
  store().clear_failures();
  EXPECT_EQ(read_auth_token(kCredentialTarget).value(), "earlier");  // the earlier token stays

  store().fail(CredentialOp::Read, platform::credential_error::kInvalidFlags);
  auto read = read_auth_token(kCredentialTarget);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "CredReadW failed");
  EXPECT_NE(read.error().chain().find("(0x800703EC)"), std::string::npos) << read.error().chain();
  store().clear_failures();

  store().fail(CredentialOp::Delete, platform::credential_error::kNoSuchLogonSession);
  auto deleted = delete_auth_token(kCredentialTarget);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "CredDeleteW failed");
  store().clear_failures();
  EXPECT_TRUE(store().blob(u"Quorvanel").has_value());  // the credential stays

  for (const auto& r : sink.records()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

TEST_F(CredentialsTest, RefusedOversizedBlobFails) {
  // Eight bytes hold four UTF-16 units, while the token below has 22 characters and needs 44
  // bytes.
  store().set_max_blob_size(8);
  auto written = write_auth_token(kCredentialTarget, "longer than four units");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(), "CredWriteW failed: The parameter is incorrect. (0x80070057)");
}

TEST(WindowsErrorTest, DescriptionAndHresult) {
  // The hexadecimal value is 0x80070000 with the error code in the low 16 bits: 5 gives
  // 0x80070005, and 1168, which is 0x490, gives 0x80070490.
  EXPECT_EQ(windows_error(5).message(), "Access is denied. (0x80070005)");
  EXPECT_EQ(windows_error(1168).message(), "Element not found. (0x80070490)");
}

}  // namespace
}  // namespace vornic::core
