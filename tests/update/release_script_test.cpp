// The release script, run on a key made here: what it writes is what the updater takes.
#include <gtest/gtest.h>

#include <cstdio>

#include "update/fixtures.h"
#include "update/install.h"
#include "update/release.h"
#include "update/signature.h"
#include "update/updater.h"

namespace vornic::update {
namespace {

using namespace testing;

// Folds stderr into stdout and drops trailing newlines, so a one-line answer can be compared as it
// stands. Nothing is thrown when the command fails: a nonzero status puts "FAILED(status): "
// before the output, and callers look for that word. The status is what pclose returns, so on
// Linux an exit code of 1 reads as 256.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  if (status != 0) out = "FAILED(" + std::to_string(status) + "): " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ReleaseScriptTest, MakesAPackageAndDescriptionTheUpdaterAccepts) {
  const fs::path dir = temp_folder("release");
  const std::string script = std::string(QV_SOURCE_DIR) + "/scripts/make-release.sh";
  const std::string key = (dir / "release.key").string();
  // keygen's printed text is the public key itself, so one extra line on either stream would
  // change the length asserted next.
  const std::string pubkey = run(script + " keygen " + key);
  ASSERT_EQ(pubkey.size(), 152u) << pubkey;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::group_all, fs::perms::none);
  EXPECT_EQ(run(script + " pubkey " + key), pubkey);
  write_text(dir / "prog", fake_program("3.4.0"));
  // The line break and the quotes must be escaped in JSON; the parsed notes have to come back
  // exactly as written here.
  write_text(dir / "notes.txt", "Line one\n\"quoted\" two", fs::perms::owner_read | fs::perms::owner_write);
  const std::string made =
      run("ARCH=x86_64 " + script + " package " + key + " " + (dir / "prog").string() + " https://updates.example/dl " +
          (dir / "out").string() + " " + (dir / "notes.txt").string());
  ASSERT_EQ(made.find("FAILED"), std::string::npos) << made;

  auto release = parse_release(read_text(dir / "out" / "latest.json"), Target{"linux", "x86_64", "tarball"});
  ASSERT_TRUE(release) << release.error();
  // No argument of the package command carries 3.4.0; the program it packs does.
  EXPECT_EQ(release->version, "3.4.0");
  EXPECT_EQ(release->notes, "Line one\n\"quoted\" two");
  EXPECT_EQ(release->url, "https://updates.example/dl/quorvanel-3.4.0-linux-x86_64.tar.gz");
  EXPECT_TRUE(check_rfc3339(release->date));

  const std::string package_text = read_text(dir / "out" / "quorvanel-3.4.0-linux-x86_64.tar.gz");
  const std::vector<std::uint8_t> package(package_text.begin(), package_text.end());
  auto public_key = parse_public_key(pubkey);
  ASSERT_TRUE(public_key) << public_key.error();
  // The file name is taken from the described url, so the signed name must match what the
  // description points to.
  auto verdict = verify(package, release->signature, *public_key, {file_name_of(release->url), "3.4.0"});
  EXPECT_TRUE(verdict) << verdict.error();
  // Bound to its version: the same package offered as another one is refused.
  EXPECT_FALSE(verify(package, release->signature, *public_key, {file_name_of(release->url), "3.5.0"}));

  auto entries = read_tar_gz(package);
  ASSERT_TRUE(entries) << entries.error();
  // The archive holds the bare program alone, with no folder entry, and its mode must let it run
  // after unpacking.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "quorvanel");
  EXPECT_EQ((*entries)[0].mode, 0755u);

  // A description served over plain http is not made.
  EXPECT_NE(run(script + " package " + key + " " + (dir / "prog").string() + " http://x " + (dir / "o2").string())
                .find("https"),
            std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vornic::update
