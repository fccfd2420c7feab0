// The generated context: the generator's output on the committed fixture interface, the
// assembly and its fatal paths, the permission table and the shell operations it guards.
#include "context/context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "lib.h"
#include "shell/headless/harness.h"
#include "shell/plugin_commands.h"
#ifdef QV_HAVE_GTK
#include "shell/gtk/asset_server.h"
#endif

namespace vornic::context::generated {
// The fixture's data, generated for this suite alone.
const Data& fixture();
}  // namespace vornic::context::generated

namespace vornic::context {
namespace {

using shell::AssetTable;

const AssetTable& fixture_assets() {
  // Assembled once and kept until the program ends, so the references and entry pointers that the
  // tests take from the table stay valid.
  static const shell::Context c = assemble(generated::fixture());
  return c.assets;
}

// ---------------------------------------------------------------- the asset table

TEST(FixtureAssets, KeysAreThePathsOfEveryFileWithALeadingSlash) {
  std::vector<std::string> keys;
  // The paths are copied and sorted because the order of the entries is not part of what this test
  // fixes.
  for (const auto& a : fixture_assets().entries()) keys.emplace_back(a.path);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/assets/app.css", "/assets/app.js", "/assets/empty.js",
                                      "/assets/parser-Bq3x9.wasm", "/favicon.svg", "/index.html", "/parser.wasm"}));
  // find gives the stored entry with its type and compressed bytes, while get gives the decoded
  // content. A missing path would make find's result null, so the key list above is what makes
  // these dereferences sound.
  EXPECT_EQ(fixture_assets().find("/index.html")->mime_type, "text/html");
  EXPECT_EQ(fixture_assets().find("/parser.wasm")->mime_type, "application/wasm");
  EXPECT_EQ(fixture_assets().find("/favicon.svg")->mime_type, "image/svg+xml");
  // Exact keys only: the shell's path handling adds the "/".
  EXPECT_FALSE(fixture_assets().get("index.html"));
  // Lookup is case-sensitive, so a capital letter makes a different key.
  EXPECT_FALSE(fixture_assets().get("/Index.html"));
}

TEST(FixtureAssets, IdenticalFilesShareOneBlobAndDecodeToTheFile) {
  const auto* a = fixture_assets().find("/parser.wasm");
  const auto* b = fixture_assets().find("/assets/parser-Bq3x9.wasm");
  ASSERT_TRUE(a && b);
  // Compares addresses and not contents: both paths must point at the same stored bytes, which
  // keeps a file that appears twice from being embedded twice.
  EXPECT_EQ(a->bytes.data(), b->bytes.data());
  // The length is given because the text begins with a NUL, and a string built from the bare
  // literal would be empty. The eight bytes are the WebAssembly magic and version 1.
  EXPECT_EQ(*fixture_assets().get("/parser.wasm"), std::string("\0asm\1\0\0\0", 8));
  EXPECT_EQ(*fixture_assets().get("/assets/empty.js"), "export default {};\n");
  const auto page = fixture_assets().get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Quorvanel</title>"), std::string::npos);
  EXPECT_NE(page->find("\r\n"), std::string::npos);  // served as built, line ends and all
}

// A page gets the hashes of the script files followed by those of its own inline scripts. Another
// path gets the script files alone, and the WebAssembly files add no hash in either case.
TEST(FixtureAssets, HashSourcesOfScriptFilesAndInlineScripts) {
  const std::string app_js = "'sha256-xMPTWRN3Q8io7W+WtAsSs9Eb1Uxuw1yCtzH+N63ba8Y='";
  const std::string empty_js = "'sha256-RQ8K9PTB7MTHGA8uNkyKWb/tad01D7a0e86GQcKjd4Y='";
  // Over the inline script's text with its CRLF line ends made LF.
  const std::string inline_script = "'sha256-pbE95FVEFrcG4D9EBHptESTuSW2p8v3T594skOMV4oA='";
  const auto page = fixture_assets().csp_hashes("/index.html");
  EXPECT_EQ(std::vector<std::string>(page.begin(), page.end()),
            (std::vector<std::string>{app_js, empty_js, inline_script}));
  // A SHA-256 digest is 32 bytes, or 44 characters of Base64. With the seven of "sha256-" and the
  // two quotes that makes 53.
  for (const auto& h : page) EXPECT_EQ(h.size(), 53u) << h;
  const auto other = fixture_assets().csp_hashes("/assets/app.js");
  EXPECT_EQ(std::vector<std::string>(other.begin(), other.end()), (std::vector<std::string>{app_js, empty_js}));
}

std::string compress(const std::string& data) {
  // On input size is the room in the buffer, and on return it is the number of bytes written. The
  // string is cut to that below, since leftover zeros would count as data after the stream.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Only a view of the string's memory, so the string must outlive any table built over it. A
// temporary passed here would leave the entry dangling.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AssetTableGet, DecodesLargeAssetsAndGivesNothingForCorruptData) {
  // Larger than the 4 KiB windows many times over, part of it incompressible.
  std::string data(300'000, 'q');
  // The fixed seed gives the same bytes on each run. The first 100,000 are random and hardly
  // shrink, while the other 200,000 stay 'q' and shrink to almost nothing, so the decoder meets
  // both a long input and a long output.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < 100'000; ++i) data[i] = static_cast<char>(random());
  const std::string good = compress(data);
  const std::string garbage = "<!doctype html> not a Brotli stream";
  // Without its last 10 bytes the stream decodes for a while and then runs out of input. The table
  // must answer nothing rather than the part it has.
  const std::string truncated = good.substr(0, good.size() - 10);
  // Here the stream itself is complete, so a decoder that stops at its end would report success.
  // The leftover byte has to be noticed separately.
  const std::string trailing = good + "x";
  // The last entry has no bytes at all, which is not the same as an empty file: even empty content
  // compresses to at least one byte, so this counts as corrupt.
  const shell::Asset entries[] = {
      {"/good", "text/plain", bytes(good)},
      {"/garbage", "text/plain", bytes(garbage)},
      {"/truncated", "text/plain", bytes(truncated)},
      {"/trailing", "text/plain", bytes(trailing)},
      {"/empty", "text/plain", {}},
  };
  const AssetTable table(entries, {}, {});
  const auto decoded = table.get("/good");
  ASSERT_TRUE(decoded);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 bytes twice.
  EXPECT_TRUE(*decoded == data);
  for (const char* corrupt : {"/garbage", "/truncated", "/trailing", "/empty"})
    EXPECT_FALSE(table.get(corrupt)) << corrupt;
}

#ifdef QV_HAVE_GTK
// Returns the whole directive with its name, or an empty string if it is absent or has no sources.
// It relies on "; " as the separator: in "a 1; b 2" the first end is 3 and the next start 5.
std::string directive(const std::string& policy, const std::string& name) {
  for (std::size_t start = 0; start < policy.size();) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string d = policy.substr(start, end - start);
    // The space after the name keeps "script-src" from matching a longer name such as
    // "script-src-elem".
    if (d.rfind(name + " ", 0) == 0) return d;
    start = end + 2;
  }
  return "";
}

TEST(FixturePolicy, ThePageHeaderExtendsScriptSourcesAndLeavesStylesAlone) {
  const shell::Context c = assemble(generated::fixture());
  // The root path is answered with the index page, which is why the hashes of "/index.html" are
  // the ones expected below.
  const auto reply = shell::gtk::serve_asset(c.assets, c.security, "/");
  std::string header;
  for (const auto& [name, value] : reply.headers)
    if (name == "Content-Security-Policy") header = value;
  const auto configured_script = directive(c.security.csp, "script-src");
  const auto configured_style = directive(c.security.csp, "style-src");
  ASSERT_FALSE(configured_script.empty());
  std::string expected_script = configured_script;
  // The hashes go after the configured sources, in the table's order and with one space before
  // each. The comparison is on text, so a change of order fails too.
  for (const auto& h : c.assets.csp_hashes("/index.html")) expected_script += " " + std::string(h);
  EXPECT_EQ(directive(header, "script-src"), expected_script);
  // Browsers ignore 'unsafe-inline' in a directive that also holds a hash or nonce. Adding one to
  // the styles would therefore switch off the inline styles that the configured policy allows.
  EXPECT_EQ(directive(header, "style-src"), configured_style);
  EXPECT_NE(configured_style.find("'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(directive(header, "connect-src"), directive(c.security.csp, "connect-src"));
  // Our own hosts only: no public CDN is admitted.
  for (const char* foreign : {"jsdelivr", "unpkg", "esm.sh", "googleapis", "cdnjs"})
    EXPECT_EQ(header.find(foreign), std::string::npos) << foreign;
}
#endif

// ---------------------------------------------------------------- the assembled context

TEST(Context, TheProgramsContextAsConfigured) {
  // This is the program's real context and not the fixture, so a change to the configuration,
  // version or window settings has to be repeated in this test.
  const shell::Context c = generate_context();
  EXPECT_EQ(c.product_name, "Quorvanel");
  EXPECT_EQ(c.version, "3.3.13");
  EXPECT_EQ(c.package.version, (shell::SemVer{3, 3, 13, "", ""}));
  // The product name is held in two places, and this keeps them equal. The package name below is a
  // separate, lower-case value.
  EXPECT_EQ(c.package.name, c.product_name);
  EXPECT_EQ(c.package.package_name, "quorvanel");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorvanel");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  // No upper limit is set on either side, so the window may grow freely above its minimum of 800
  // by 600.
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.background_color, (shell::Rgba{249, 250, 252, 255}));
  // Exempts the style sources from the hashes the shell adds to the policy.
  EXPECT_EQ(c.security.dangerous_disable_modification, std::vector<std::string>{"style-src"});
  EXPECT_EQ(c.dev_url, "http://localhost:5173/");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  ASSERT_TRUE(c.plugins.is_object());
  EXPECT_EQ(c.plugins.size(), 1u);
  EXPECT_TRUE(c.plugins.contains("updater"));
  ASSERT_TRUE(c.default_window_icon);
  // Four bytes for each pixel, so 4096 bytes hold 1024 pixels, as many as a 32 by 32 icon has.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(c.assets.empty());
  EXPECT_TRUE(c.assets.get("/index.html"));
}

// The sources of one directive of a policy text.
std::vector<std::string> sources_of(const std::string& policy, const std::string& name) {
  // Splits at the semicolon and then on white space, so the spacing of the policy text does not
  // matter. The result holds the sources without the directive's name, and is empty both when the
  // directive is missing and when it lists nothing.
  std::istringstream directives(policy);
  std::string d;
  while (std::getline(directives, d, ';')) {
    std::istringstream words(d);
    std::string first;
    words >> first;
    if (first != name) continue;
    std::vector<std::string> out;
    for (std::string w; words >> w;) out.push_back(w);
    // Returns at the first directive of that name, as browsers do, which ignore a repeated one.
    return out;
  }
  return {};
}

TEST(Context, TheWindowMayConnectToEveryServerTheInterfaceOffers) {
  std::ifstream in(QV_SERVERS_JSON);
  ASSERT_TRUE(in) << QV_SERVERS_JSON;
  const auto list = nlohmann::json::parse(in).at("servers");
  // Guards the loop below: an empty list would otherwise pass without checking anything.
  ASSERT_EQ(list.size(), 3u);
  const auto connect = sources_of(generate_context().security.csp, "connect-src");
  ASSERT_FALSE(connect.empty());
  for (const auto& server : list) {
    const std::string url = server.at("url").get<std::string>();
    const std::string origin = url.substr(0, url.find('/', url.find("://") + 3));
    // The origin must be listed word for word, so a wildcard source that would also cover the
    // server does not satisfy this test.
    EXPECT_NE(std::find(connect.begin(), connect.end(), origin), connect.end()) << server.at("label");
  }
}

// A page script may reach the services the interface offers, and no other server of this
// machine: the shell adds the one the program was started with.
TEST(Context, TheWindowMayConnectToNoOtherLoopbackPort) {
  for (const auto& source : sources_of(generate_context().security.csp, "connect-src")) {
    EXPECT_EQ(source.find(":*"), std::string::npos) << source;  // any port
    // rfind with position 0 is a starts-with test. It recognizes the three usual spellings of this
    // machine under plain http: the 127 block, localhost and the IPv6 loopback.
    const bool loopback = source.rfind("http://127.", 0) == 0 || source.rfind("http://localhost", 0) == 0 ||
                          source.rfind("http://[::1]", 0) == 0;
    if (loopback) {
      EXPECT_TRUE(source.ends_with(":8787")) << source;
    }
  }
}

TEST(Context, TwoCallsGiveEqualValuesOverTheSameStaticData) {
  const shell::Context a = generate_context(), b = generate_context();
  // Each call assembles afresh, so these members compare by content. A field that depended on the
  // moment or on an earlier call would show up as a difference.
  EXPECT_EQ(a.windows, b.windows);
  EXPECT_EQ(a.security, b.security);
  EXPECT_EQ(a.updater, b.updater);
  EXPECT_EQ(a.package, b.package);
  EXPECT_EQ(a.plugins, b.plugins);
  EXPECT_EQ(a.authority, b.authority);
  EXPECT_EQ(a.assets, b.assets);  // the same table, not a copy
  EXPECT_EQ(a.default_window_icon, b.default_window_icon);
  // std::tie makes tuples of references, so the four members are compared in one check without
  // being copied.
  EXPECT_EQ(std::tie(a.identifier, a.version, a.dev_url, a.bundle_icons),
            std::tie(b.identifier, b.version, b.dev_url, b.bundle_icons));
}

// The script editor runs its language service in workers (some from blob: URLs) and the
// script parser compiles WebAssembly; nothing else is admitted for them.
TEST(Context, ThePolicyAdmitsWorkersAndWebAssemblyCompilation) {
  // Copied into a string of its own, because the context it comes from is a temporary that ends
  // with this statement.
  const std::string policy = generate_context().security.csp;
  const auto script = sources_of(policy, "script-src");
  // This source allows WebAssembly to be compiled without also allowing scripts to evaluate text
  // as code.
  EXPECT_NE(std::find(script.begin(), script.end(), "'wasm-unsafe-eval'"), script.end()) << policy;
  // The whole list is compared, so one more worker source fails here as surely as a missing one.
  EXPECT_EQ(sources_of(policy, "worker-src"), (std::vector<std::string>{"'self'", "blob:"}));
}

// One way to damage the data: a label for the failure text, the change to make, and a part of the
// exception's message. The lambdas capture nothing, which is what lets them convert to plain
// function pointers.
struct BadData {
  const char* name;
  void (*spoil)(generated::Data&);
  const char* message;
};

// The bracket is left open, so the pattern cannot be parsed. The array lives as long as the
// program and is still there when assemble reads it.
const std::string_view kBadPattern[] = {"[main"};

// Each row spoils a single field and leaves the rest of the fixture valid, so the message expected
// can only come from that field. For example "3.3" lacks the third number a semantic version
// needs.
const BadData kBadData[] = {
    {"development address", [](generated::Data& d) { d.dev_url = "localhost 5173"; }, "is not a URL"},
    {"version", [](generated::Data& d) { d.version = "3.3"; }, "is not a semantic version"},
    {"window pattern", [](generated::Data& d) { d.capability_windows = kBadPattern; }, "is not a valid glob"},
};

TEST(Context, AParseFailureIsFatalWhileAssembling) {
  for (const auto& bad : kBadData) {
    // A fresh copy on each pass. Damage left from an earlier row could fail first and hide the
    // field under test.
    generated::Data data = generated::fixture();
    bad.spoil(data);
    try {
      (void)assemble(data);
      // Reached only if assemble returns. An exception of another type is not caught below and
      // fails the test through the framework.
      ADD_FAILURE() << bad.name << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
    }
  }
}

TEST(ContextDeathTest, AFailedAssemblyEndsTheProgramWith101) {
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // threads already running here cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception must not leave run_context_creation: it is turned into a message on standard
  // error and exit code 101. The statement runs in a child process, so the test program itself
  // goes on.
  EXPECT_EXIT(
      {
        generated::Data data = generated::fixture();
        data.version = "three";
        (void)run_context_creation([&] { return assemble(data); });
      },
      testing::ExitedWithCode(101), "the generated application context failed during its creation");
}

// ---------------------------------------------------------------- permissions

TEST(Permissions, TheResolvedTableHas126SortedCommandsForMain) {
  const shell::Context c = generate_context();
  const auto& allowed = c.authority.allowed();
  EXPECT_EQ(allowed.size(), 126u);
  // is_sorted accepts equal neighbours, so the set filled below is needed as well to show that no
  // command is listed twice.
  EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end(), [](auto& a, auto& b) { return a.key < b.key; }));
  std::set<std::string> keys;
  std::map<std::string, int> groups;
  for (const auto& e : allowed) {
    keys.insert(e.key);
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
    // Counts by the part before the bar, so "plugin:window|close" goes to "plugin:window". The
    // fourteen counts add up to the 126 above, and a changed grant shows at once which plugin it
    // belongs to.
    groups[e.key.substr(0, e.key.find('|'))]++;
  }
  EXPECT_EQ(keys.size(), allowed.size());
  EXPECT_EQ(groups, (std::map<std::string, int>{{"plugin:app", 7},
                                                {"plugin:dialog", 5},
                                                {"plugin:event", 4},
                                                {"plugin:image", 5},
                                                {"plugin:menu", 22},
                                                {"plugin:notification", 16},
                                                {"plugin:path", 8},
                                                {"plugin:process", 2},
                                                {"plugin:resources", 1},
                                                {"plugin:shell", 1},
                                                {"plugin:tray", 11},
                                                {"plugin:updater", 4},
                                                {"plugin:webview", 5},
                                                {"plugin:window", 35}}));
  // The log plugin's manifest is carried although nothing of it is granted.
  EXPECT_TRUE(std::any_of(c.authority.manifests().begin(), c.authority.manifests().end(),
                          [](const auto& m) { return m.name == "log"; }));
  // Two more than the groups with a granted command, because a manifest is kept even if none of
  // its commands is granted.
  EXPECT_EQ(c.authority.manifests().size(), 16u);
}

// Three things must agree for a command to run: it is granted, the window is covered by the grant,
// and the page is local. The last rows take the granted close command and break one of the other
// two conditions at a time.
TEST(Permissions, GrantsAndRefusals) {
  const shell::Context c = generate_context();
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:log|log", "main", true, false},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:shell|kill", "main", true, false},
      {"plugin:shell|stdin_write", "main", true, false},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_decorations", "main", true, false},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|unminimize", "main", true, true},
      {"plugin:window|show", "main", true, true},
      {"plugin:window|set_focus", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|start_resize_dragging", "main", true, true},
      {"plugin:window|set_background_color", "main", true, true},
      {"plugin:webview|set_webview_background_color", "main", true, true},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:app|version", "main", true, true},
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:window|close", "settings", true, false},  // another window gets nothing
      {"plugin:window|close", "main2", true, false},
      {"plugin:window|close", "main", false, false},  // nor a page of another origin
  };
  for (const auto& k : cases) {
    const Status s = c.authority.resolve(k.key, k.window, k.local);
    EXPECT_EQ(bool(s), k.allowed) << k.key << " from " << k.window;
    if (!s) {
      // The text is the same whether the command, the window or the origin was the reason, so a
      // caller cannot tell from it which one failed.
      EXPECT_EQ(s.error(), "Command " + std::string(k.key) + " not allowed by ACL");
    }
  }
}

// A pattern has to cover the whole label, with case counted. A star may stand for nothing, while a
// question mark needs exactly one character, so "m?in" takes "main" and refuses "min".
TEST(Glob, WindowPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},  {"main", "main2", false}, {"main", "Main", false}, {"main*", "main-2", true},
      {"*", "", true},         {"m?in", "main", true},   {"m?in", "min", false},  {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false}, {"[a-c]*", "cat", true},  {"*-*", "a-b-c", true},  {"*x", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
  EXPECT_TRUE(shell::glob_valid("main"));
  // Validity is asked separately from matching, and it is this unclosed bracket that also makes
  // the assembly fail above.
  EXPECT_FALSE(shell::glob_valid("[main"));
}

TEST(SemVer, Parses) {
  EXPECT_EQ(shell::SemVer::parse("3.3.13"), (shell::SemVer{3, 3, 13, "", ""}));
  // The part after the hyphen is the pre-release and the part after the plus the build, both kept
  // without their sign.
  EXPECT_EQ(shell::SemVer::parse("1.0.0-rc.1+b5"), (shell::SemVer{1, 0, 0, "rc.1", "b5"}));
  // Covers too few and too many numbers, a leading zero, letters, a negative number, and a hyphen,
  // plus or dot with nothing after it.
  for (const char* bad : {"", "3.3", "3.3.13.1", "03.3.1", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.-3"})
    EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
}

// ---------------------------------------------------------------- shell operations

class ShellOperations : public testing::Test {
 protected:
  // The builder is left as it is, with no commands of the program's own, so what succeeds below is
  // carried out by the shell itself. The harness is started here because the calls need a running
  // shell.
  ShellOperations() : harness_(shell::Builder(), context()) { harness_.start(); }
  static shell::Context context() {
    shell::Context c = generate_context();
    return c;
  }
  // Blocks until the reply has arrived, so consecutive calls run strictly one after the other and
  // a test can rely on the effect of the one before.
  shell::Reply call(const std::string& command, shell::Json args = shell::Json::object(), std::string window = "main") {
    return harness_.backend().invoke(command, std::move(args), std::move(window)).get();
  }
  shell::headless::Harness harness_;
};

TEST_F(ShellOperations, GrantedOperationsRunAndOthersAreRefusedByTheAcl) {
  EXPECT_EQ(call("plugin:app|version"), shell::Reply::success("3.3.13"));
  // These three calls belong together: the window starts unmaximized, the toggle changes it, and
  // the next query must see the change. The first query names no window and so means the calling
  // one, which is the same "main" that the last names by label.
  EXPECT_EQ(call("plugin:window|is_maximized"), shell::Reply::success(false));
  EXPECT_EQ(call("plugin:window|toggle_maximize"), shell::Reply::success(nullptr));
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "main"}}), shell::Reply::success(true));
  EXPECT_EQ(call("plugin:window|start_dragging"), shell::Reply::success(nullptr));
  EXPECT_EQ(call("plugin:window|set_background_color", {{"color", {15, 17, 21, 255}}}), shell::Reply::success(nullptr));
  // A refusal by the permission table has its own text, different from the "not found" of a
  // command that nobody carries out.
  EXPECT_EQ(call("plugin:log|log", {{"message", "x"}}),
            shell::Reply::failure("Command plugin:log|log not allowed by ACL"));
  EXPECT_EQ(call("plugin:window|set_title", {{"title", "x"}}),
            shell::Reply::failure("Command plugin:window|set_title not allowed by ACL"));
  // Granted but not carried out by this shell.
  EXPECT_EQ(call("plugin:menu|new"), shell::Reply::failure("Command plugin:menu|new not found"));
  // The program's own commands are not looked up in the table.
  EXPECT_EQ(call("no_such_command"), shell::Reply::failure("Command no_such_command not found"));
}

TEST_F(ShellOperations, BadArgumentsAreRefused) {
  // The command is granted to the calling window, so the table lets it pass. The error comes from
  // the operation, which finds no window under the label it was given.
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "nope"}}), shell::Reply::failure("window nope not found"));
  // In turn: too few components, a component above 255, one below 0, and a name in place of
  // numbers. Only the failure is checked, so the wording of the reply may change.
  for (const auto& colour : {shell::Json{1, 2}, shell::Json{1, 2, 3, 256}, shell::Json{-1, 0, 0}, shell::Json("red")})
    EXPECT_FALSE(call("plugin:window|set_background_color", {{"color", colour}}).ok) << colour;
  // Opening is granted to this window, so these calls get past the table and the operation itself
  // turns them away. It goes by a list of accepted schemes, which is why a bare path and the
  // program's own scheme fail like the rest.
  for (const char* path : {"file:///etc/passwd", "javascript:alert(1)", "quorvanel://app/", "/bin/sh", "ftp://x"})
    EXPECT_EQ(call("plugin:shell|open", {{"path", path}}),
              shell::Reply::failure("only http and https addresses are opened"))
        << path;
}

}  // namespace
}  // namespace vornic::context
