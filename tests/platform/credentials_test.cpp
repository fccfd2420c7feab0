#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/sim/credentials.h"

namespace vornic::platform {
namespace {

namespace ce = credential_error;
using sim::CredentialOp;

std::vector<std::uint8_t> utf16le(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { sim().reset(); }
  void TearDown() override {
    EXPECT_EQ(sim().outstanding_reads(), 0u) << "a read was never freed";
    EXPECT_EQ(sim().bad_frees(), 0u);
    sim().reset();
  }
  static sim::SimCredentials& sim() { return sim::credentials(); }

  static ErrorCode write(std::u16string_view target, const std::vector<std::uint8_t>& blob) {
    CredentialToWrite c;
    c.target_name = target;
    c.blob = blob;
    return credentials().write_credential(c, 0);
  }
  static CredentialPtr read(std::u16string_view target, ErrorCode expect = ce::kSuccess) {
    Credential* out = reinterpret_cast<Credential*>(1);
    EXPECT_EQ(credentials().read_credential(target, CredentialType::Generic, 0, &out), expect);
    if (expect != ce::kSuccess) {
      EXPECT_EQ(out, nullptr);
    }
    return CredentialPtr(out, CredentialFree{&credentials()});
  }
};

TEST_F(CredentialsTest, DefaultBackendIsTheSimulatedOne) {
  EXPECT_EQ(&credentials(), static_cast<Credentials*>(&sim::credentials()));
  sim::SimCredentials other;
  set_credentials(&other);
  EXPECT_EQ(&credentials(), static_cast<Credentials*>(&other));
  set_credentials(nullptr);
  EXPECT_EQ(&credentials(), static_cast<Credentials*>(&sim::credentials()));
}

TEST_F(CredentialsTest, BlobsRoundTripByteForByte) {
  // A token with a character outside the BMP: stored as a surrogate pair, no terminator.
  const auto blob = utf16le(u"ab\U0001F600c");
  ASSERT_EQ(blob.size(), 10u);
  ASSERT_EQ(write(u"Quorvanel", blob), ce::kSuccess);
  EXPECT_EQ(sim().blob(u"Quorvanel"), blob);

  auto c = read(u"Quorvanel");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, CredentialType::Generic);
  EXPECT_EQ(c->target_name, u"Quorvanel");
  EXPECT_EQ(c->persist, CredentialPersist::LocalMachine);
  ASSERT_EQ(c->blob_size, 10u);
  ASSERT_NE(c->blob, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(c->blob, c->blob + c->blob_size), blob);
  EXPECT_EQ(c->blob[4], 0x3D);  // 0xD83D, little-endian
  EXPECT_EQ(c->blob[5], 0xD8);
  EXPECT_EQ(sim().outstanding_reads(), 1u);
  c.reset();
  EXPECT_EQ(sim().outstanding_reads(), 0u);
}

TEST_F(CredentialsTest, RawBlobsReadBackAsStored) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
  };
  const Case cases[] = {
      {"empty", {}},
      {"odd size", {'a', 0, 'b'}},
      {"unpaired surrogate", {0x00, 0xD8, 'x', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().put(u"Quorvanel", c.blob);
    auto got = read(u"Quorvanel");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->blob_size, c.blob.size());
    if (c.blob.empty()) {
      EXPECT_EQ(got->blob, nullptr);  // an empty blob comes back as no pointer at all
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(got->blob, got->blob + got->blob_size), c.blob);
    }
  }
}

TEST_F(CredentialsTest, MissingCredentialsAreNotFound) {
  set_last_error(0);
  read(u"Quorvanel", ce::kNotFound);
  EXPECT_EQ(last_error(), ce::kNotFound);
  EXPECT_EQ(credentials().delete_credential(u"Quorvanel", CredentialType::Generic, 0), ce::kNotFound);
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"t")), ce::kSuccess);
  read(u"quorvanel");  // targets ignore case
  EXPECT_EQ(credentials().delete_credential(u"QUORVANEL", CredentialType::Generic, 0), ce::kSuccess);
  EXPECT_EQ(credentials().delete_credential(u"Quorvanel", CredentialType::Generic, 0), ce::kNotFound);
  read(u"Quorvanel", ce::kNotFound);
  EXPECT_EQ(sim().count(), 0u);
}

TEST_F(CredentialsTest, WritingAgainReplaces) {
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"old")), ce::kSuccess);
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"new")), ce::kSuccess);
  EXPECT_EQ(sim().count(), 1u);
  EXPECT_EQ(sim().blob(u"Quorvanel"), utf16le(u"new"));
}

TEST_F(CredentialsTest, WritesAreValidatedAndRefusalsKeepTheEarlierBlob) {
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"kept")), ce::kSuccess);
  const std::vector<std::uint8_t> at_limit(kMaxCredentialBlobSize, 0x41);
  const std::vector<std::uint8_t> over_limit(kMaxCredentialBlobSize + 1, 0x41);
  struct Case {
    const char* name;
    CredentialToWrite c;
    std::uint32_t call_flags;
    ErrorCode result;
  };
  auto make = [&](auto change) {
    CredentialToWrite c;
    c.target_name = u"Quorvanel";
    c.blob = over_limit;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"blob over the limit", make([](auto&) {}), 0, ce::kInvalidParameter},
      {"call flags", make([&](auto& c) { c.blob = at_limit; }), 1, ce::kInvalidFlags},
      {"credential flags", make([&](auto& c) {
         c.blob = at_limit;
         c.flags = 0x1;
       }),
       0, ce::kInvalidFlags},
      {"empty target", make([&](auto& c) {
         c.blob = at_limit;
         c.target_name = {};
       }),
       0, ce::kInvalidParameter},
      {"persist out of range", make([&](auto& c) {
         c.blob = at_limit;
         c.persist = static_cast<CredentialPersist>(4);
       }),
       0, ce::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(credentials().write_credential(c.c, c.call_flags), c.result);
    EXPECT_EQ(sim().blob(u"Quorvanel"), utf16le(u"kept"));
  }
  ASSERT_EQ(write(u"Quorvanel", at_limit), ce::kSuccess);
  EXPECT_EQ(sim().blob(u"Quorvanel"), at_limit);
}

TEST_F(CredentialsTest, InjectedFailuresChangeNothing) {
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"kept")), ce::kSuccess);
  sim().fail(CredentialOp::Write, ce::kNoSuchLogonSession, 1);
  sim().fail(CredentialOp::Read, ce::kNoSuchLogonSession, 1);
  sim().fail(CredentialOp::Delete, 5, 1);

  EXPECT_EQ(write(u"Quorvanel", utf16le(u"lost")), ce::kNoSuchLogonSession);
  read(u"Quorvanel", ce::kNoSuchLogonSession);
  EXPECT_EQ(credentials().delete_credential(u"Quorvanel", CredentialType::Generic, 0), 5u);
  auto c = read(u"Quorvanel");  // each failure was for one call only
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(c->blob, c->blob + c->blob_size), utf16le(u"kept"));
  EXPECT_EQ(sim().calls(CredentialOp::Read), 2u);
}

TEST_F(CredentialsTest, FreeingAForeignOrFreedPointerIsCounted) {
  ASSERT_EQ(write(u"Quorvanel", utf16le(u"t")), ce::kSuccess);
  Credential* out = nullptr;
  ASSERT_EQ(credentials().read_credential(u"Quorvanel", CredentialType::Generic, 0, &out), ce::kSuccess);
  credentials().free_credential(out);
  credentials().free_credential(out);
  Credential foreign;
  credentials().free_credential(&foreign);
  EXPECT_EQ(sim().bad_frees(), 2u);
  sim().reset();
}

}  // namespace
}  // namespace vornic::platform
