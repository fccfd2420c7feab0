#include "shell/gtk/web_origin.h"

#include <gtest/gtest.h>

#include "shell/gtk/asset_server.h"

namespace vornic::shell::gtk {
namespace {

TEST(WebOrigin, OwnOriginIsExactlyOurSchemeAndHost) {
  const std::pair<const char*, bool> cases[] = {
      {"quorvanel://app/index.html", true},
      {"QUORVANEL://APP/x?y#z", true},
      {"quorvanel://app", true},
      {"quorvanel://app.evil/index.html", false},
      {"quorvanel://evil/app/index.html", false},
      {"quorvanel://app:80/index.html", false},
      {"quorvanel://user@app/index.html", false},
      {"quorvanel:app/index.html", false},
      {"https://app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (auto [uri, own] : cases) EXPECT_EQ(is_own_origin(uri), own) << uri;
}

TEST(WebOrigin, PageUrlsStayOnOurOrigin) {
  EXPECT_EQ(page_url("index.html"), "quorvanel://app/index.html");
  EXPECT_EQ(page_url("/a/b.html"), "quorvanel://app/a/b.html");
  EXPECT_EQ(page_url("quorvanel://app/x.html"), "quorvanel://app/x.html");
  EXPECT_EQ(page_url("http://localhost:1420"), "quorvanel://app/index.html");
  EXPECT_EQ(page_url("//evil.example/x"), "quorvanel://app/index.html");
}

TEST(WebOrigin, NavigationRules) {
  struct Case {
    const char* uri;
    bool gesture;
    Navigation expected;
  };
  const Case cases[] = {
      {"quorvanel://app/other.html", false, Navigation::Allow},
      {"about:blank", false, Navigation::Refuse},
      {"ABOUT:BLANK", true, Navigation::Refuse},
      {"about:srcdoc", false, Navigation::Allow},
      {"about:config", true, Navigation::Refuse},
      {"https://example.org/", true, Navigation::OpenExternally},
      {"HTTP://example.org/", true, Navigation::OpenExternally},
      {"mailto:someone@example.org", true, Navigation::OpenExternally},
      {"https://example.org/", false, Navigation::Refuse},  // a redirect or script, not the user
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"data:text/html,<p>x</p>", true, Navigation::Refuse},
      {"javascript:alert(1)", true, Navigation::Refuse},
      {"quorvanel://elsewhere/", true, Navigation::Refuse},
      {"no scheme", true, Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.gesture), c.expected) << c.uri;
}

TEST(WebOrigin, LoggedAddressesKeepNoPathOrQuery) {
  EXPECT_EQ(uri_for_log("https://Login.Example.org/cb?token=secret#x"), "https://login.example.org");
  EXPECT_EQ(uri_for_log("https://user:pw@example.org/"), "https://example.org");
  EXPECT_EQ(uri_for_log("quorvanel://app/index.html?t=1"), "quorvanel://app");
  EXPECT_EQ(uri_for_log("mailto:someone@example.org?body=secret"), "mailto:");
  EXPECT_EQ(uri_for_log("about:blank"), "about:blank");
  EXPECT_EQ(uri_for_log("nothing"), "(no address)");
}

TEST(WebOrigin, AssetPaths) {
  EXPECT_EQ(asset_path("/"), "/index.html");
  EXPECT_EQ(asset_path("/a%20b.js"), "/a b.js");
  EXPECT_EQ(asset_path("/%2"), "");
  EXPECT_EQ(asset_path("/%zz"), "");
  EXPECT_EQ(asset_path("/a%00b"), "");
  EXPECT_EQ(asset_path("relative"), "");
}

// ---------------------------------------------------------------- serving

const std::uint8_t kHtml[] = {'<', 'p', '>', 'h', 'i', '<', '/', 'p', '>'};
const std::uint8_t kJs[] = {'1', ';'};
const std::uint8_t kBrotli[] = {0x8b, 0x09, 0x80, 0x3c, 0x70, 0x3e, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x2c,
                                0x20, 0x62, 0x72, 0x6f, 0x74, 0x6c, 0x69, 0x3c, 0x2f, 0x70, 0x3e, 0x03};

const Asset kEntries[] = {
    {"/index.html", "text/html", kHtml, false},    {"/app.js", "text/javascript", kJs, false},
    {"/packed.html", "text/html", kBrotli, true},  {"/broken.html", "text/html", kHtml, true},
    {"/docs/index.html", "text/html", kJs, false}, {"/about.html", "text/html", kJs, false},
};
const std::string_view kIndexHashes[] = {"'sha256-AAA'", "'sha256-BBB'"};
const std::string_view kOtherHashes[] = {"'sha256-CCC'"};
const PageHashes kPages[] = {{"/index.html", kIndexHashes}, {"/other.html", kOtherHashes}};

AssetTable table() { return AssetTable(kEntries, {}, kPages); }

std::string header(const AssetReply& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

TEST(AssetServer, ServesTheTableAndNothingElse) {
  SecurityConfig sec{"default-src 'self'; script-src 'self'", {}};
  auto t = table();
  auto index = serve_asset(t, sec, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_EQ(index.body, "<p>hi</p>");
  EXPECT_EQ(header(index, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'");
  auto js = serve_asset(t, sec, "/app.js");
  EXPECT_EQ(js.body, "1;");
  EXPECT_EQ(header(js, "Content-Security-Policy"), "");  // only pages carry it
  EXPECT_EQ(header(js, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(serve_asset(t, sec, "/packed.html").body, "<p>hello, brotli</p>");
  EXPECT_EQ(serve_asset(t, sec, "x").status, 404);
}

TEST(AssetServer, MissingPathsFallBackToThePage) {
  SecurityConfig sec{"script-src 'self'", {}};
  auto t = table();
  struct Case {
    const char* path;
    const char* body;  // of the entry answered
  } cases[] = {
      {"/about", "1;"},                   // + ".html"
      {"/docs", "1;"},                    // + "/index.html"
      {"/macros/abc/edit", "<p>hi</p>"},  // a deep link: the page
      {"/missing.js", "<p>hi</p>"},
      {"/INDEX.HTML", "<p>hi</p>"},   // keys are exact
      {"/broken.html", "<p>hi</p>"},  // corrupt data counts as missing
  };
  for (const auto& c : cases) {
    auto r = serve_asset(t, sec, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The page answered for a deep link carries the page's own policy.
  EXPECT_EQ(header(serve_asset(t, sec, "/macros/1"), "Content-Security-Policy"),
            "script-src 'self' 'sha256-AAA' 'sha256-BBB'");
  // No page at all: nothing to fall back to.
  const Asset only_js[] = {{"/app.js", "text/javascript", kJs, false}};
  EXPECT_EQ(serve_asset(AssetTable(only_js, {}, {}), sec, "/x").status, 404);
}

TEST(AssetServer, PolicyHashesGoToScriptSources) {
  auto t = table();
  EXPECT_EQ(page_policy({"default-src 'self'", {}}, t, "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'");
  EXPECT_EQ(page_policy({"img-src *", {}}, t, "/index.html"), "img-src *");
  EXPECT_EQ(page_policy({"", {}}, t, "/index.html"), "");
  EXPECT_EQ(page_policy({"script-src 'self';;", {}}, t, "/none.html"), "script-src 'self'");
  // A directive on the exclusion list keeps its sources as configured.
  EXPECT_EQ(page_policy({"script-src 'self'", {"script-src"}}, t, "/index.html"), "script-src 'self'");
}

TEST(WebOrigin, LocalServiceQueryOnlyForALoopbackAddress) {
  struct Case {
    const char* address;
    const char* query;
  } cases[] = {
      {"http://127.0.0.1:8790", "?local_service=http%3A%2F%2F127.0.0.1%3A8790"},
      {"http://localhost:8788/", "?local_service=http%3A%2F%2Flocalhost%3A8788"},
      {"http://[::1]:9000", "?local_service=http%3A%2F%2F%5B%3A%3A1%5D%3A9000"},
      {"https://127.0.0.1:8790", "?local_service=https%3A%2F%2F127.0.0.1%3A8790"},
      {"https://localhost:8443/", "?local_service=https%3A%2F%2Flocalhost%3A8443"},
      {"https://cloud.quorvanel.app:443", ""},
      {"ftp://127.0.0.1:8790", ""},
      {"http://127.0.0.1", ""},
      {"http://127.0.0.1:", ""},
      {"http://127.0.0.1:0", ""},
      {"http://127.0.0.1:70000", ""},
      {"http://127.0.0.1:8790/path", ""},
      {"http://127.0.0.1:8790@evil.example", ""},
      {"http://127.0.0.1.evil.example:80", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_service_query(c.address), c.query) << c.address;
}

TEST(AssetServer, ConnectSourcesAdmitTheChosenServiceOnly) {
  auto t = table();
  const std::string origin = local_service_origin("http://127.0.0.1:8790/");
  EXPECT_EQ(origin, "http://127.0.0.1:8790");
  EXPECT_EQ(local_service_origin("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
  for (const char* refused :
       {"http://127.0.0.1:8790/x", "http://evil.example:8790", "https://evil.example:8443", "https://127.0.0.1", ""})
    EXPECT_EQ(local_service_origin(refused), "") << refused;
  struct Case {
    const char* policy;
    std::vector<std::string> excluded;
    const char* page;  // the policy sent with /other.html
  } cases[] = {
      {"connect-src 'self' http://127.0.0.1:8787",
       {},
       "connect-src 'self' http://127.0.0.1:8787 http://127.0.0.1:8790"},
      // Listed already: not twice.
      {"connect-src 'self' http://127.0.0.1:8790", {}, "connect-src 'self' http://127.0.0.1:8790"},
      // Only default-src: connect-src is made from it, so the rest stays as it was.
      {"default-src 'self'",
       {},
       "default-src 'self'; script-src 'self' 'sha256-CCC'; connect-src 'self' http://127.0.0.1:8790"},
      {"connect-src 'self'", {"connect-src"}, "connect-src 'self'"},
  };
  for (const auto& c : cases) {
    SecurityConfig sec{c.policy, c.excluded};
    EXPECT_EQ(page_policy(sec, t, "/other.html", origin), c.page) << c.policy;
  }
  SecurityConfig sec{"connect-src 'self'", {}};
  EXPECT_EQ(header(serve_asset(t, sec, "/", origin), "Content-Security-Policy"),
            "connect-src 'self' http://127.0.0.1:8790");
  // A service given a certificate: that origin alone, its scheme and port as given.
  EXPECT_EQ(
      header(serve_asset(t, sec, "/", local_service_origin("https://localhost:8443/")), "Content-Security-Policy"),
      "connect-src 'self' https://localhost:8443");
  EXPECT_EQ(header(serve_asset(t, sec, "/"), "Content-Security-Policy"), "connect-src 'self'");
}

}  // namespace
}  // namespace vornic::shell::gtk
