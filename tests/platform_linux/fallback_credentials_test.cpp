// The credential store with its private-file way out, over a simulated store that can be
// made unavailable: nothing is lost while it is away, and it gets everything back.
#include "platform/linux/fallback_credentials.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/sim/credentials.h"
#include "platform_linux/temp_dir.h"

namespace vornic::platform::linux {
namespace {

namespace ce = credential_error;
using sim::CredentialOp;

constexpr std::u16string_view kName = u"Quorvanel";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class FallbackCredentialsTest : public ::testing::Test {
 protected:
  ErrorCode write(std::string_view blob, std::u16string_view name = kName) {
    // Held in a local so the bytes stay alive until the store call has returned.
    const auto data = bytes(blob);
    CredentialToWrite c;
    c.target_name = name;
    c.blob = data;
    return store_.write_credential(c, 0);
  }
  // The blob read back, "<none>" when there is none, "<error N>" on another answer.
  std::string read(std::u16string_view name = kName) {
    Credential* raw = nullptr;
    const ErrorCode code = store_.read_credential(name, CredentialType::Generic, 0, &raw);
    // Takes ownership before the code is looked at, so every return below releases the credential
    // through the store that handed it out.
    CredentialPtr held(raw, CredentialFree{&store_});
    if (code == ce::kNotFound) return "<none>";
    if (code != ce::kSuccess) return "<error " + std::to_string(code) + ">";
    // Built from pointer and size, so a zero byte inside the blob would not cut it short.
    return std::string(reinterpret_cast<const char*>(raw->blob), raw->blob_size);
  }
  // Makes all three operations fail until clear_failures(). What was put into the simulated store
  // stays there, so tests can check what happens to an old copy.
  void away() {
    primary_.fail(CredentialOp::Write, ce::kNoSuchLogonSession);
    primary_.fail(CredentialOp::Read, ce::kNoSuchLogonSession);
    primary_.fail(CredentialOp::Delete, ce::kNoSuchLogonSession);
  }
  // Looks into the simulated store directly: a read through `store_` could itself move a kept
  // token and change what is being checked.
  std::string in_primary() {
    auto blob = primary_.blob(kName);
    return blob ? std::string(blob->begin(), blob->end()) : "<none>";
  }
  // The mask keeps the special bits along with the permissions, so 0600 means exactly that. A
  // missing file gives 0, which fails the comparison.
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  testing::TempDir dir_;
  sim::SimCredentials primary_;
  // Built over the two members above, so it must stay declared after them. The test creates
  // neither folder of this path.
  FallbackCredentials store_{primary_, dir_ / "config" / "credentials"};
};

TEST_F(FallbackCredentialsTest, WhileTheStoreIsAwayTheTokenGoesToAPrivateFile) {
  away();
  ASSERT_EQ(write("token-1"), ce::kSuccess);
  const auto file = store_.file_of(kName);
  EXPECT_EQ(store_.kept_outside(kName), file.string());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  std::ifstream in(file, std::ios::binary);
  // The file holds the token's bytes alone, with nothing around them.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "token-1");
  EXPECT_EQ(read(), "token-1");
  EXPECT_EQ(in_primary(), "<none>");
}

TEST_F(FallbackCredentialsTest, TheNextCallAfterTheStoreIsBackMovesTheTokenIntoIt) {
  primary_.put(kName, bytes("older"));
  away();
  ASSERT_EQ(write("newer"), ce::kSuccess);
  primary_.clear_failures();
  // Two values compete here, "older" in the store and "newer" in the file, and the file's wins.
  // This read is also the call that moves it, so the checks on the store and the file must follow
  // it.
  EXPECT_EQ(read(), "newer");
  EXPECT_EQ(in_primary(), "newer");
  EXPECT_FALSE(std::filesystem::exists(store_.file_of(kName)));
  EXPECT_EQ(store_.kept_outside(kName), "");
}

TEST_F(FallbackCredentialsTest, ASignOutWhileTheStoreIsAwayKeepsItsOldCopyFromComingBack) {
  primary_.put(kName, bytes("old"));
  away();
  // Succeeds although the store cannot be reached, so the deletion has to be remembered until it
  // can be carried out there.
  ASSERT_EQ(store_.delete_credential(kName, CredentialType::Generic, 0), ce::kSuccess);
  EXPECT_EQ(read(), "<none>");
  EXPECT_EQ(store_.kept_outside(kName), "");
  primary_.clear_failures();
  // The first call after the return. It must not bring "old" back, and it carries the deletion
  // into the store, which the next check relies on.
  EXPECT_EQ(read(), "<none>");
  EXPECT_EQ(in_primary(), "<none>");
  EXPECT_FALSE(std::filesystem::exists(store_.file_of(kName)));
}

TEST_F(FallbackCredentialsTest, AWriteThatReachesTheStoreRemovesAnOlderFile) {
  away();
  ASSERT_EQ(write("while away"), ce::kSuccess);
  primary_.clear_failures();
  // The move happens on this write, not on a read first.
  ASSERT_EQ(write("fresh"), ce::kSuccess);
  EXPECT_EQ(in_primary(), "fresh");
  EXPECT_FALSE(std::filesystem::exists(store_.file_of(kName)));
  EXPECT_EQ(read(), "fresh");
}

TEST_F(FallbackCredentialsTest, OnlyAnAbsentOrSilentStoreFallsBack) {
  struct Case {
    ErrorCode store_answer;
    ErrorCode expected;
    bool in_file;
  } cases[] = {
      {ce::kNoSuchLogonSession, ce::kSuccess, true},
      {ce::kTimeout, ce::kSuccess, true},
      {ce::kInvalidParameter, ce::kInvalidParameter, false},
  };
  for (const auto& c : cases) {
    primary_.clear_failures();
    // Only writes fail here. A timeout falls back to the file just as an absent store does, while
    // a rejected parameter is passed on to the caller and leaves no file.
    primary_.fail(CredentialOp::Write, c.store_answer);
    EXPECT_EQ(write("t"), c.expected) << c.store_answer;
    EXPECT_EQ(!store_.kept_outside(kName).empty(), c.in_file) << c.store_answer;
    // Each case starts without a file from the one before; removing a file that does not exist is
    // no error.
    std::filesystem::remove(store_.file_of(kName));
  }
}

TEST_F(FallbackCredentialsTest, ReadingWhileNoStoreIsThereFindsNoneButASilentOneFails) {
  struct Case {
    ErrorCode store_answer;
    std::string read;
  } cases[] = {
      {ce::kNoSuchLogonSession, "<none>"},
      {ce::kTimeout, "<error " + std::to_string(ce::kTimeout) + ">"},
  };
  for (const auto& c : cases) {
    primary_.clear_failures();
    primary_.put(kName, bytes("in the store"));
    primary_.fail(CredentialOp::Read, c.store_answer);
    EXPECT_EQ(read(), c.read) << c.store_answer;
  }
  // A token kept while it was away is still read from its file.
  away();
  ASSERT_EQ(write("kept"), ce::kSuccess);
  // The simulated store still holds "in the store", so this answer can only have come from the
  // file.
  EXPECT_EQ(read(), "kept");
}

TEST_F(FallbackCredentialsTest, TargetNamesStayInsideTheFolder) {
  away();
  for (std::u16string_view name : {u"../escape", u"a/b", u"..", u"Quorvanel"}) {
    ASSERT_EQ(write("x", name), ce::kSuccess);
    const auto file = store_.file_of(name);
    // A name used as it stands would fail here: "a/b" would give the parent "credentials/a".
    EXPECT_EQ(file.parent_path(), dir_ / "config" / "credentials");
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  // Reading goes through the same mapping from name to file as writing, so unusual names are found
  // again.
  EXPECT_EQ(read(u"../escape"), "x");
  EXPECT_EQ(read(u"a/b"), "x");
}

}  // namespace
}  // namespace vornic::platform::linux
