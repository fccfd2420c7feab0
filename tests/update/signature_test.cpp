// The package signature check: good signatures of both kinds, and every way a package or
// its signature can be wrong.
#include "update/signature.h"

#include <gtest/gtest.h>

#include "update/fixtures.h"

namespace vornic::update {
namespace {

using namespace testing;

// 3003 bytes, so the byte flipped at index 1500 in the cases below lies inside it.
const std::vector<std::uint8_t> kPackage = bytes(std::string(3000, 'p') + "end");
constexpr const char* kSignedFile = "quorvanel-3.4.0-linux-x86_64.tar.gz";

TEST(SignatureTest, PublicKeyReadsItsIdAndKey) {
  TestKey key;
  auto parsed = parse_public_key(key.pubkey_config());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(key_id_text(parsed->id), key.id_hex());
  EXPECT_EQ(0, std::memcmp(parsed->key.data(), key.pk, 32));
  EXPECT_EQ(key.pubkey_config().size(), 152u);  // the configured form's length
}

// Each text gets one step further than the one before: the first is not Base64, the second decodes
// but has no key line, and the third has a key line of 15 bytes, too short for an algorithm mark,
// an 8-byte id and a 32-byte key.
TEST(SignatureTest, BadPublicKeysAreRefused) {
  EXPECT_FALSE(parse_public_key("not base64!"));
  EXPECT_FALSE(parse_public_key(b64("just one line\n")));
  EXPECT_FALSE(parse_public_key(b64("untrusted comment: x\n" + b64("Ed12345678short") + "\n")));
}

// The signature is a function because the keys exist only once the test body runs. Rows are filled
// by position and error comes after package, so a row must name its package even when it is the
// default one.
struct SignatureCase {
  const char* name;
  std::function<std::string(const TestKey& good, const TestKey& other)> signature;
  std::vector<std::uint8_t> package = kPackage;
  const char* error;  // nullptr: accepted
};

class VerifyTest : public ::testing::TestWithParam<SignatureCase> {};

// The key under test is always good's; other serves the rows that sign with a foreign key.
// Refusals are matched by a part of their text, so each row's fragment must tell its reason apart
// from the others.
TEST_P(VerifyTest, Verdict) {
  const TestKey good, other;
  const SignatureCase& c = GetParam();
  auto key = parse_public_key(good.pubkey_config());
  ASSERT_TRUE(key);
  auto verdict = verify(c.package, c.signature(good, other), *key, {kSignedFile, "3.4.0"});
  if (!c.error) {
    EXPECT_TRUE(verdict) << verdict.error();
  } else {
    ASSERT_FALSE(verdict);
    EXPECT_NE(verdict.error().find(c.error), std::string::npos) << verdict.error();
  }
}

// Takes its bytes by value, so the shared kPackage stays intact. One bit changes and the length
// does not: 'p' (0x70) becomes '0' (0x30). The index must be below the size.
std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> v, std::size_t at) {
  v[at] ^= 0x40;
  return v;
}

// The trusted comment of a correct signature: it binds both the file name and the version that
// verify is asked about.
const std::string kComment = comment_for(kSignedFile, "3.4.0");

// In the options given to sign, the first flag chooses the prehashed or the legacy kind; the
// optional last two damage the signature and the trusted comment in turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTest,
    ::testing::Values(
        SignatureCase{"prehashed", [](auto& k, auto&) { return sign(k, kPackage, {true, kComment}); }, kPackage,
                      nullptr},
        SignatureCase{"legacy", [](auto& k, auto&) { return sign(k, kPackage, {false, kComment}); }, kPackage, nullptr},
        SignatureCase{"wrong_key", [](auto&, auto& o) { return sign(o, kPackage, {true, kComment}); }, kPackage,
                      "made with another key"},
        // Same id, other key: only the signature itself can tell.
        SignatureCase{"wrong_key_same_id",
                      [](auto& k, auto& o) {
                        // A copy of the other key gets the good key's 8-byte id, so the comparison
                        // of ids passes and the refusal must come from the signature over the
                        // package.
                        TestKey forged = o;
                        std::memcpy(forged.id, k.id, 8);
                        return sign(forged, kPackage, {true, kComment});
                      },
                      kPackage, "does not match the package"},
        SignatureCase{"flipped_package_byte", [](auto& k, auto&) { return sign(k, kPackage, {true, kComment}); },
                      flipped(kPackage, 1500), "does not match the package"},
        SignatureCase{"flipped_signature_byte",
                      [](auto& k, auto&) { return sign(k, kPackage, {true, kComment, true, false}); }, kPackage,
                      "does not match the package"},
        SignatureCase{"flipped_trusted_comment",
                      [](auto& k, auto&) { return sign(k, kPackage, {true, kComment, false, true}); }, kPackage,
                      "trusted comment was altered"},
        SignatureCase{"bad_base64", [](auto&, auto&) { return std::string("bm90IGEgc2lnbmF0dXJl!!"); }, kPackage,
                      "not decodable"},
        SignatureCase{"bad_base64_inside",
                      [](auto&, auto&) { return b64("untrusted comment: x\n%%%%\ntrusted comment: y\nAAAA\n"); },
                      kPackage, "not decodable"},
        SignatureCase{"not_a_signature_file", [](auto&, auto&) { return b64("hello"); }, kPackage, "not a minisign"},
        // An older release's genuine package offered under a newer number.
        SignatureCase{"downgrade",
                      [](auto& k, auto&) { return sign(k, kPackage, {true, comment_for(kSignedFile, "3.3.1")}); },
                      kPackage, "for version \"3.3.1\", not the offered \"3.4.0\""},
        SignatureCase{"other_file",
                      [](auto& k, auto&) {
                        // The signature is genuine and the version is right; only the architecture
                        // in the signed file name differs, so the name check alone can refuse it.
                        return sign(k, kPackage, {true, comment_for("quorvanel-3.4.0-linux-aarch64.tar.gz", "3.4.0")});
                      },
                      kPackage, "is for the file"},
        SignatureCase{
            "comment_without_version",
            [](auto& k, auto&) { return sign(k, kPackage, {true, "timestamp:1\tfile:" + std::string(kSignedFile)}); },
            kPackage, "for version \"\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vornic::update
