// Reading release descriptions: the platform entry and its fallback, the top-level package,
// the refusals with their messages, the version order and the endpoint's placeholders.
#include "update/release.h"

#include <gtest/gtest.h>

namespace vornic::update {
namespace {

// Yields two platform keys: "linux-x86_64", and with the installer kind added
// "linux-x86_64-tarball".
const Target kTarget{"linux", "x86_64", "tarball"};

// Exactly one of url and error is set in a row. The test branches on url alone, so error is never
// read in an accepted row, and a refused row must supply it.
struct ReleaseCase {
  const char* name;
  const char* body;
  const char* url;    // the chosen package's address; nullptr: refused
  const char* error;  // the refusal's text
};

class ParseReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

// Error texts are compared whole, so a changed wording in parse_release fails here. Every accepted
// row must use "S" as its signature, since that value is fixed in the check.
TEST_P(ParseReleaseTest, ChoosesOrRefuses) {
  const ReleaseCase& c = GetParam();
  auto r = parse_release(c.body, kTarget);
  if (c.url) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->signature, "S");
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// The order of choice shows in the first two rows: with both keys present the plain "linux-x86_64"
// wins and gives "A"; with only "linux-x86_64-tarball" present that entry gives "B". The url and
// signature at the top level serve descriptions without platforms. The name field becomes part of
// the test's name, so it must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReleaseTest,
    ::testing::Values(
        ReleaseCase{"own_platform",
                    R"({"version":"3.4.0","platforms":{"linux-x86_64":{"url":"A","signature":"S"},
                 "linux-x86_64-tarball":{"url":"B","signature":"S"}}})",
                    "A", nullptr},
        ReleaseCase{"installer_kind_fallback",
                    R"({"version":"3.4.0","platforms":{"windows-x86_64":{"url":"W","signature":"S"},
                 "linux-x86_64-tarball":{"url":"B","signature":"S"}}})",
                    "B", nullptr},
        ReleaseCase{
            "no_platform_for_us", R"({"version":"3.4.0","platforms":{"windows-x86_64":{"url":"W","signature":"S"}}})",
            nullptr,
            "None of the fallback platforms `[\"linux-x86_64-tarball\"]` were found in the response `platforms` "
            "object"},
        ReleaseCase{"top_level_package", R"({"version":"3.4.0","url":"T","signature":"S"})", "T", nullptr},
        ReleaseCase{"top_level_without_url", R"({"version":"3.4.0","signature":"S"})", nullptr,
                    "the `url` field was not set on the updater response"},
        ReleaseCase{"top_level_without_signature", R"({"version":"3.4.0","url":"T"})", nullptr,
                    "the `signature` field was not set on the updater response"},
        ReleaseCase{"platform_without_signature", R"({"version":"3.4.0","platforms":{"linux-x86_64":{"url":"A"}}})",
                    nullptr, "the `signature` field was not set on the updater response"},
        ReleaseCase{"good_date",
                    R"({"version":"3.4.0","pub_date":"2026-11-02T10:00:00.5+01:00","url":"T","signature":"S"})", "T",
                    nullptr},
        ReleaseCase{"bad_date", R"({"version":"3.4.0","pub_date":"2 Nov 2026","url":"T","signature":"S"})", nullptr,
                    "invalid value for `pub_date`: input is not an RFC 3339 date-time"},
        ReleaseCase{"not_json", "<html>502</html>", nullptr, "Could not fetch a valid release JSON from the remote"},
        ReleaseCase{"no_version", R"({"url":"T","signature":"S"})", nullptr,
                    "Could not fetch a valid release JSON from the remote"},
        ReleaseCase{"version_not_semver", R"({"version":"soon","url":"T","signature":"S"})", nullptr,
                    "Could not fetch a valid release JSON from the remote"},
        ReleaseCase{"array", R"([1,2])", nullptr, "Could not fetch a valid release JSON from the remote"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An empty kind leaves no second key to try, so the message names the single target instead of a
// list of fallbacks.
TEST(ParseReleaseTest, WithoutAnInstallerKindTheTargetItselfIsNamed) {
  auto r = parse_release(R"({"version":"3.4.0","platforms":{}})", Target{"linux", "x86_64", ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the platform `linux-x86_64` was not found in the response `platforms` object");
}

// The leap year rows cover each part of the rule: 2024 divides by 4 and has a 29 February, 1900
// divides by 100 but not by 400 and has none, 2000 divides by 400 and has one. Second 60 is
// accepted, as RFC 3339 allows for leap seconds.
TEST(Rfc3339Test, DaysPastTheMonthsEndAreNoDates) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c :
       {Case{"2026-02-28T00:00:00Z", true}, Case{"2026-02-29T00:00:00Z", false}, Case{"2026-02-30T00:00:00Z", false},
        Case{"2024-02-29T00:00:00Z", true}, Case{"2025-02-29T00:00:00Z", false}, Case{"2000-02-29T00:00:00Z", true},
        Case{"1900-02-29T00:00:00Z", false}, Case{"2026-04-30T00:00:00Z", true}, Case{"2026-04-31T00:00:00Z", false},
        Case{"2026-12-31T23:59:60Z", true}, Case{"2026-06-31T12:00:00+02:00", false},
        Case{"2026-01-32T00:00:00Z", false}}) {
    auto checked = check_rfc3339(c.text);
    EXPECT_EQ(checked.ok(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(checked.error(), "the date is out of range") << c.text;
    }
  }
  // The same refusal seen through parse_release, which puts the field's name before the text: a
  // bad date refuses the whole release, even with a good url and signature.
  auto r = parse_release(R"({"version":"3.4.0","pub_date":"2026-02-30T10:00:00Z","url":"T","signature":"S"})", kTarget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid value for `pub_date`: the date is out of range");
}

// Numbers compare as numbers, so 3.3.2 is below 3.3.13 and rc.2 below rc.10. A pre-release is
// below its release, a numeric identifier below a word, and a shorter list of identifiers below a
// longer one that begins the same. Build metadata after the plus does not count.
TEST(VersionOrderTest, NewerOlderAndPreReleases) {
  struct Pair {
    const char* a;
    const char* b;
    int sign;
  };
  for (const Pair& p :
       {Pair{"3.3.13", "3.3.13", 0}, Pair{"3.4.0", "3.3.13", 1}, Pair{"3.3.2", "3.3.13", -1},
        Pair{"4.0.0-rc.1", "4.0.0", -1}, Pair{"4.0.0-rc.2", "4.0.0-rc.10", -1}, Pair{"4.0.0-alpha", "4.0.0-1", 1},
        Pair{"4.0.0-rc", "4.0.0-rc.1", -1}, Pair{"3.3.13+build5", "3.3.13", 0}}) {
    // The parse results are dereferenced unchecked, so every text in the table must be valid
    // semver.
    const int c = compare_versions(*shell::SemVer::parse(p.a), *shell::SemVer::parse(p.b));
    // Reduces any result to -1, 0 or 1, so compare_versions may return any magnitude: 7 gives 1 -
    // 0 = 1, and -7 gives 0 - 1 = -1.
    EXPECT_EQ((c > 0) - (c < 0), p.sign) << p.a << " vs " << p.b;
  }
}

// {{target}} is filled with the system alone, "linux", not with the joined platform key. The
// percent-encoded braces are recognised as well, because an address may have been encoded before
// it was configured.
TEST(PlaceholderTest, PlainAndEncodedFormsAreFilled) {
  EXPECT_EQ(fill_placeholders("https://u/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?k={{bundle_type}}", "3.3.13",
                              kTarget),
            "https://u/linux/x86_64/3.3.13?k=tarball");
  EXPECT_EQ(fill_placeholders("https://u/latest/latest.json", "3.3.13", kTarget), "https://u/latest/latest.json");
  // A value is encoded, so it cannot change the address's shape.
  EXPECT_EQ(fill_placeholders("https://u/{{current_version}}", "1.0.0-a/b?c", kTarget), "https://u/1.0.0-a%2Fb%3Fc");
}

}  // namespace
}  // namespace vornic::update
