// The updater against a loopback HTTPS server whose certificate a test authority issued: the
// check with canned descriptions, the verified download with its progress, and the refusals.
#include "update/updater.h"

#include <gtest/gtest.h>

#include "commands/updates.h"
#include "update/fixtures.h"

namespace vornic::update {
namespace {

using namespace testing;

// This name stands in the route, in the described url and in the signed comment. All three must
// agree, or verification refuses the package as being for another file.
constexpr const char* kUpdaterFile = "quorvanel-3.4.0-linux-x86_64.tar.gz";

// The certificates are made once for the suite and shared; the server, key, package and signature
// are new for each test. The order of the members matters, since they are initialised as declared:
// file_ builds on folder_, and signature_ signs package_ with key_.
class UpdaterTest : public ::testing::Test {
 public:
  // Runs before the first fixture object is built, which is needed because server_ reads pki_ in
  // its initialiser.
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // An empty list means the default endpoint on the test server, so a test that wants no endpoints
  // has to clear them in the returned settings.
  Settings settings(std::vector<std::string> endpoints = {}) {
    Settings s;
    s.config.endpoints = endpoints.empty() ? std::vector<std::string>{server_.url("/latest/latest.json")} : endpoints;
    s.config.pubkey = key_.pubkey_config();
    s.current_version = "3.3.13";
    s.target = Target{"linux", "x86_64", "tarball"};
    // Makes the test authority the trusted one; without it the server's certificate could not be
    // verified.
    s.ca_file = pki_->ca.string();
    return s;
  }
  // extra is pasted into the JSON unchanged between two members, so it must be empty or end in a
  // comma, as in "notes":"x", for example. The signature is the one for 3.4.0 whatever version is
  // given, which suffices for tests that only check.
  void serve_description(const std::string& version, const std::string& extra = "") {
    server_.route(
        "/latest/latest.json",
        {200, R"({"version":")" + version + R"(",)" + extra + R"("platforms":{"linux-x86_64":{"url":")" +
                  server_.url(std::string("/pkg/") + kUpdaterFile) + R"(","signature":")" + signature_ + R"("}}})"});
  }

  ~UpdaterTest() override {
    // With an error code, remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static TestPki* pki_;
  fs::path folder_ = temp_folder("download");
  fs::path file_ = folder_ / "package";
  HttpsServer server_{pki_->server_cert, pki_->server_key};
  TestKey key_;
  std::vector<std::uint8_t> package_ = bytes(std::string(700'000, 'q'));
  std::string signature_ = sign(key_, package_, {true, comment_for(kUpdaterFile, "3.4.0")});
};

TestPki* UpdaterTest::pki_ = nullptr;

TEST_F(UpdaterTest, OffersOnlyANewerVersion) {
  struct Case {
    const char* offered;
    bool update;
  };
  for (const Case& c : {Case{"3.4.0", true}, Case{"3.3.13", false}, Case{"3.3.2", false}, Case{"3.3.14-rc.1", true},
                        Case{"3.3.13-rc.1", false}}) {
    serve_description(c.offered, R"("notes":"Faster playback","pub_date":"2026-11-02T10:00:00Z",)");
    auto found = Updater(settings()).check();
    ASSERT_TRUE(found) << c.offered << ": " << found.error();
    // The answer has two layers: the outer one says whether the check worked, the inner one
    // whether there is something newer. An older or equal version is a success with an empty inner
    // value, not an error.
    EXPECT_EQ(found->has_value(), c.update) << c.offered;
    if (c.update) {
      EXPECT_EQ((*found)->version, c.offered);
      EXPECT_EQ((*found)->notes, "Faster playback");
      EXPECT_EQ((*found)->date, "2026-11-02T10:00:00Z");
      EXPECT_EQ((*found)->raw["version"], c.offered);
    }
  }
}

TEST_F(UpdaterTest, AsksForJsonWithThePlaceholdersFilledIn) {
  serve_description("3.4.0");
  auto found =
      Updater(settings({server_.url("/latest/latest.json?v={{current_version}}&t=%7B%7Btarget%7D%7D")})).check();
  ASSERT_TRUE(found) << found.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The version sent is the running one, 3.3.13, not the offered 3.4.0, and the encoded form of
  // {{target}} is filled like the plain one.
  EXPECT_EQ(requests[0].path, "/latest/latest.json?v=3.3.13&t=linux");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
}

// Each row builds its settings through a function that gets the fixture, because the server's
// address is known only while the test runs.
TEST_F(UpdaterTest, CheckRefusals) {
  struct Case {
    const char* name;
    std::function<Settings(UpdaterTest&)> make;
    const char* error;
  };
  server_.route("/bad.json", {200, "{\"version\": 3"});
  server_.route("/gone.json", {404, "no"});
  const Case cases[] = {
      {"http endpoint",
       [](UpdaterTest& t) { return t.settings({"http://127.0.0.1:" + std::to_string(t.server_.port()) + "/x.json"}); },
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"malformed description", [](UpdaterTest& t) { return t.settings({t.server_.url("/bad.json")}); },
       "Could not fetch a valid release JSON from the remote"},
      {"not found", [](UpdaterTest& t) { return t.settings({t.server_.url("/gone.json")}); }, "answered status 404"},
      {"no key in this build",
       [](UpdaterTest& t) {
         Settings s = t.settings();
         s.config.pubkey.clear();
         return s;
       },
       "Updates are not configured for this build"},
      {"no endpoint",
       [](UpdaterTest& t) {
         Settings s = t.settings();
         // Cleared afterwards, since passing an empty list to settings() would bring back the
         // default endpoint.
         s.config.endpoints.clear();
         return s;
       },
       "Updater does not have any endpoints set."},
      // The certificate is checked: the system's authorities do not know ours.
      {"untrusted certificate",
       [](UpdaterTest& t) {
         Settings s = t.settings();
         // Puts the stranger's certificate in the authority's place; the server's own was not
         // issued by it, so the connection cannot be verified.
         s.ca_file = pki_->stranger_cert.string();
         return s;
       },
       "failed"},
  };
  // Gives the default endpoint a valid newer release, so the rows that use it can fail only
  // through the setting they change.
  serve_description("3.4.0");
  for (const Case& c : cases) {
    auto found = Updater(c.make(*this)).check();
    ASSERT_FALSE(found) << c.name;
    EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << ": " << found.error();
  }
}

TEST_F(UpdaterTest, ACertificateForAnotherHostIsRefused) {
  HttpsServer stranger(pki_->stranger_cert, pki_->stranger_key);
  stranger.route("/latest/latest.json", {200, R"({"version":"9.0.0","url":"x","signature":"y"})"});
  Settings s = settings({stranger.url("/latest/latest.json")});
  auto found = Updater(s).check();  // trusts only the test authority, which did not issue it
  ASSERT_FALSE(found);
  // No request was recorded, so the refusal came while connecting and the 9.0.0 description was
  // never asked for.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(UpdaterTest, DownloadVerifiesAndReportsProgress) {
  server_.route(std::string("/pkg/") + kUpdaterFile,
                {200, std::string(package_.begin(), package_.end()), "application/gzip"});
  serve_description("3.4.0");
  Updater updater(settings());
  auto found = updater.check();
  // Both layers are tested before the release is reached through **found: the check must have
  // succeeded and must have found an update.
  ASSERT_TRUE(found && *found);
  std::uint64_t received = 0, total = 0;
  // chunk is the size of the newest piece and has to be summed; length is the whole size and is
  // simply kept. Both must end at 700000, the size of package_.
  auto got = updater.download(**found, file_, [&](std::uint64_t chunk, std::uint64_t length) {
    received += chunk;
    total = length;
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(bytes(read_text(file_)), package_);
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(total, package_.size());
}

TEST_F(UpdaterTest, DownloadRefusals) {
  struct Case {
    const char* name;
    Response response;
    const char* error;
  };
  std::string body(package_.begin(), package_.end());
  std::string damaged = body;
  // Changes one bit and keeps the length, so only the signature can reveal the damage.
  damaged[123] ^= 1;
  const Case cases[] = {
      {"truncated", {200, body, "application/gzip", 1000}, "cut short"},
      {"flipped byte", {200, damaged, "application/gzip"}, "does not match the package"},
      {"server error", {500, "oops", "text/plain"}, "status 500"},
  };
  serve_description("3.4.0");
  Updater updater(settings());
  // One check serves all the rows, as the offer stays the same and only the answer on the
  // package's route changes.
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  for (const Case& c : cases) {
    server_.route(std::string("/pkg/") + kUpdaterFile, c.response);
    auto got = updater.download(**found, file_);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    // The rows share one path, so each must leave it empty for the next row's check to mean
    // anything.
    EXPECT_FALSE(fs::exists(file_)) << c.name << ": a refused package stays on disk";
  }
}

TEST_F(UpdaterTest, AnOlderPackageOfferedAsNewerIsRefused) {
  // The endpoint (or whoever answers for it) offers 3.4.0 but serves the genuine, signed
  // package of 3.3.1 under that name.
  const std::string old_signature = sign(key_, package_, {true, comment_for(kUpdaterFile, "3.3.1")});
  // Written out here because serve_description puts in signature_, which is bound to 3.4.0. It
  // also uses the top-level url and signature instead of a platforms entry.
  server_.route("/latest/latest.json",
                {200, R"({"version":"3.4.0","url":")" + server_.url(std::string("/pkg/") + kUpdaterFile) +
                          R"(","signature":")" + old_signature + R"("})"});
  server_.route(std::string("/pkg/") + kUpdaterFile,
                {200, std::string(package_.begin(), package_.end()), "application/gzip"});
  Updater updater(settings());
  auto found = updater.check();
  // The check still offers the release, since it compares only the claimed version; the signed
  // comment is read once the package is downloaded.
  ASSERT_TRUE(found && *found);
  auto got = updater.download(**found, file_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("for version \"3.3.1\", not the offered \"3.4.0\""), std::string::npos) << got.error();
}

// Whoever answers for the endpoint must not be able to end the program that checks: the
// description is bounded in its nesting before anything walks it (the offer is copied and
// written out for the interface).
TEST_F(UpdaterTest, ADescriptionNestedDeeplyIsRefusedAndTheProgramLives) {
  // 200000 opening and as many closing brackets, far past the limit of 512; code that recursed
  // once per level could run out of stack.
  const std::size_t depth = 200'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  serve_description("3.4.0", R"("extra":)" + deep + ",");
  commands::UpdateState state(settings());
  auto answer = commands::check_for_update(state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "Could not fetch a valid release JSON from the remote: nested deeper than 512 levels");
  // A refused description must not leave an offer behind in the state, where a later install could
  // pick it up.
  EXPECT_FALSE(state.offered.has_value());
  // A description nested as deep as one may be still offers its release.
  serve_description("3.4.0", R"("extra":)" + std::string(500, '[') + std::string(500, ']') + ",");
  // The 500 lists and the object around them make 501 levels, within the limit of 512. The same
  // state is used again, so the earlier refusal does not block a later check.
  auto offered = commands::check_for_update(state);
  ASSERT_TRUE(offered) << offered.error().message();
  EXPECT_EQ((*offered)["version"], "3.4.0");
}

// The whole install through the stage beside the program: the package arrives in a file
// there and nothing of it stays after the install.
TEST_F(UpdaterTest, DownloadAndInstallLeavesOnlyTheNewProgram) {
  // The program lies in folder_, so whatever the install stages beside it shows up in the listing
  // below.
  const fs::path program = folder_ / "quorvanel";
  write_text(program, fake_program("3.3.13"));
  const auto package = tar_gz({{"quorvanel", fake_program("3.4.0"), 0755}});
  // This package differs from package_, so the fixture's signature_ would not match it and a new
  // one is made.
  const std::string signature = sign(key_, package, {true, comment_for(kUpdaterFile, "3.4.0")});
  server_.route("/latest/latest.json",
                {200, R"({"version":"3.4.0","url":")" + server_.url(std::string("/pkg/") + kUpdaterFile) +
                          R"(","signature":")" + signature + R"("})"});
  server_.route(std::string("/pkg/") + kUpdaterFile,
                {200, std::string(package.begin(), package.end()), "application/gzip"});
  Settings s = settings();
  s.program = program;
  Updater updater(s);
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  ASSERT_TRUE(updater.download_and_install(**found)) << "install";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  // Exactly one name may remain; a leftover stage, package or backup in the folder would appear as
  // a second entry.
  EXPECT_EQ(names, std::vector<std::string>{"quorvanel"});
  // The text is looked for in the file at the old path, which proves that the content was replaced
  // and not merely that a file is there.
  EXPECT_NE(read_text(program).find("Quorvanel 3.4.0"), std::string::npos);
}

}  // namespace
}  // namespace vornic::update
