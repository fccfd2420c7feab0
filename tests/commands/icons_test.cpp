// get_app_icon on the simulated shell icons and folders: the data URL, the cache and its
// file name, and a null answer with every handle released at each failure point.
#include "commands/icons.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fmt/format.h>
#include <cctype>
#include <cstring>
#include <fstream>

#include "command_harness.h"
#include "core/base64.h"
#include "core/png_encode.h"
#include "core/siphash.h"
#include "platform/sim/folders.h"
#include "platform/sim/icons.h"

namespace vornic::commands {
namespace {

using platform::sim::HandleResult;
using platform::sim::IconCall;
using platform::sim::SimIcon;
using shell::Json;
namespace fs = std::filesystem;

// Tests cut this off by its length before decoding, and check that an answer begins with it.
constexpr const char* kPrefix = "data:image/png;base64,";

// Collects six bits per character and writes a byte whenever eight are there. For "TWFu" the
// values 19 and 22 make 1238 in twelve bits; shifted right by 4 that gives 77, 'M', and four bits
// wait for the next character.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    // Any character outside the alphabet ends the decoding, and the fewer than eight bits then
    // left over are dropped, as padding requires.
    if (v < 0) break;  // padding
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already written stay in the upper part of the accumulator; the cast to one byte cuts
      // them off.
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  // A file that cannot be opened gives an empty vector, not an error, so a comparison with real
  // bytes then fails.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The RGBA pixels of a PNG.
std::vector<std::uint8_t> png_pixels(const std::vector<std::uint8_t>& png, std::uint32_t* w, std::uint32_t* h) {
  png_image image;
  // libpng's simplified reader needs a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE is worked out from
  // it: four bytes per pixel for RGBA.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return px;
}

class IconsTest : public ::testing::Test {
 protected:
  IconsTest() {
    // The simulated shell and folders are shared by the whole process, so each test starts and
    // leaves them reset. Without that, icons and injected failures would carry over.
    icons().reset();
    folders().reset();
  }
  ~IconsTest() override {
    // Runs at the end of every test in the fixture, so each of them also checks that no handle was
    // released wrongly, whatever else it looks at.
    EXPECT_EQ(icons().bad_releases(), 0u);
    icons().reset();
    folders().reset();
  }
  static platform::sim::SimIcons& icons() { return platform::sim::icons(); }
  static platform::sim::SimFolders& folders() { return platform::sim::folders(); }

  fs::path cache_dir() const {
    return folders().path_of(platform::KnownFolder::LocalAppData) / "org.quorvanel.test" / "icon-cache";
  }
  // Goes through the command as the front end would. A failed extraction is a successful reply
  // holding null, so reply.ok is expected in every case.
  shell::Json icon(const std::string& path) {
    auto reply = app_.call("get_app_icon", Json{{"path", path}});
    EXPECT_TRUE(reply.ok) << reply.value;  // never an error
    return reply.value;
  }

  testing::CommandApp app_;
};

TEST(IconCacheNameTest, SixteenLowerHexDigitsSharedByLetterCase) {
  const std::string name = icon_cache_file_name("C:\\Apps\\Tool.exe");
  ASSERT_EQ(name.size(), 20u);
  EXPECT_EQ(name.substr(16), ".png");
  // The first character that is not a lower-case hex digit must be the dot at index 16, which
  // covers all sixteen digits at once: 16 digits and 4 characters of ".png" make 20.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_EQ(icon_cache_file_name("c:\\apps\\TOOL.EXE"), name);
  // The bytes C3 84 and C3 A4 are the UTF-8 forms of upper and lower case A with diaeresis, so
  // folding case for ASCII letters alone would give two names here.
  EXPECT_EQ(icon_cache_file_name("C:\\\xC3\x84pps\\Tool.exe"), icon_cache_file_name("c:\\\xC3\xA4PPS\\tool.exe"));
  EXPECT_NE(icon_cache_file_name("C:\\Apps\\Tool2.exe"), name);
  // The hash is taken over the lower-cased bytes and one 0xFF byte.
  EXPECT_EQ(name, fmt::format("{:016x}.png", core::siphash13(0, 0, std::string("c:\\apps\\tool.exe\xFF"))));
}

TEST(IconCacheNameTest, SmallHashesKeepTheirLeadingZeros) {
  // Tries paths until one has a hash whose top four bits are zero, which is about one in sixteen.
  // Printed without padding, that hash would give a name shorter than 20 characters.
  for (int i = 0;; ++i) {
    const std::string path = "C:\\p" + std::to_string(i) + ".exe";
    std::string key = path;
    // Folding byte by byte is enough because these paths are plain ASCII. The cast is needed since
    // tolower must not be given a negative value.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (core::siphash13(0, 0, key + '\xFF') >> 60 != 0) continue;
    const std::string name = icon_cache_file_name(path);
    EXPECT_EQ(name.size(), 20u);
    EXPECT_EQ(name[0], '0') << name;
    break;
  }
}

TEST_F(IconsTest, DataUrlOfThePngThatIsAlsoCachedAndServedForAnyLetterCase) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  Json first = icon("C:\\Apps\\Tool.exe");
  ASSERT_TRUE(first.is_string());
  const std::string url = first.get<std::string>();
  ASSERT_EQ(url.rfind(kPrefix, 0), 0u);
  const auto png = base64_decode(url.substr(std::strlen(kPrefix)));
  const fs::path file = cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe");
  ASSERT_TRUE(fs::exists(file));
  // The file holds the very bytes that went into the URL, so a later answer from the cache equals
  // the first one.
  EXPECT_EQ(read_bytes(file), png);
  EXPECT_EQ(icons().live_handles(), 0u);

  // Pixels as delivered, blue and red swapped, alpha kept.
  std::uint32_t w = 0, h = 0;
  auto rgba = png_pixels(png, &w, &h);
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 32u);
  auto bgra = platform::sim::SimIcons::pattern(32, 32, true);
  // The simulated bitmap is in blue, green, red, alpha order and the PNG in red, green, blue,
  // alpha, so bytes 0 and 2 of every pixel change places.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  EXPECT_EQ(rgba, bgra);

  // Remembers the count instead of assuming one, then shows that the second spelling of the path
  // adds nothing to it.
  const std::size_t extractions = icons().calls(IconCall::FileIcon);
  EXPECT_EQ(icon("c:\\apps\\TOOL.EXE"), first);
  EXPECT_EQ(icons().calls(IconCall::FileIcon), extractions);  // answered from the cache
}

TEST_F(IconsTest, IconWithoutAlphaBecomesOpaque) {
  SimIcon plain;
  plain.width = 4;
  plain.height = 3;
  // The icon's pixels carry no alpha of their own. Taken as they are they would be fully
  // transparent, so the command has to make every pixel opaque.
  plain.pattern_alpha = false;
  icons().set_icon(u"C:\\Plain.exe", plain);
  Json reply = icon("C:\\Plain.exe");
  ASSERT_TRUE(reply.is_string());
  std::uint32_t w = 0, h = 0;
  auto rgba = png_pixels(base64_decode(reply.get<std::string>().substr(std::strlen(kPrefix))), &w, &h);
  ASSERT_EQ(rgba.size(), 4u * 3 * 4);
  auto bgra = platform::sim::SimIcons::pattern(4, 3, false);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i], bgra[i + 2]);
    EXPECT_EQ(rgba[i + 2], bgra[i]);
    EXPECT_EQ(rgba[i + 3], 255);
  }
}

TEST_F(IconsTest, EveryFailurePointAnswersNullAndLeavesNoHandleOpen) {
  // A failure is set up in one of two ways: through what the simulated icon contains, or by making
  // the named shell call fail. Cases of the first kind leave fail empty.
  struct Case {
    const char* what;
    SimIcon icon;
    std::optional<IconCall> fail;
  };
  auto with = [](auto change) {
    SimIcon i;
    change(i);
    return i;
  };
  const Case cases[] = {
      {"no icon from the shell", SimIcon{}, IconCall::FileIcon},
      {"null icon handle", with([](SimIcon& i) { i.icon = HandleResult::Null; }), std::nullopt},
      {"invalid icon handle", with([](SimIcon& i) { i.icon = HandleResult::Invalid; }), std::nullopt},
      {"icon information fails", SimIcon{}, IconCall::IconInfo},
      {"no colour bitmap", with([](SimIcon& i) { i.color = HandleResult::Null; }), std::nullopt},
      {"invalid colour bitmap", with([](SimIcon& i) { i.color = HandleResult::Invalid; }), std::nullopt},
      {"no colour bitmap nor mask", with([](SimIcon& i) {
         i.color = HandleResult::Null;
         i.mask = false;
       }),
       std::nullopt},
      {"bitmap description fails", SimIcon{}, IconCall::BitmapObject},
      {"zero width", with([](SimIcon& i) { i.width = 0; }), std::nullopt},
      {"zero height", with([](SimIcon& i) { i.height = 0; }), std::nullopt},
      {"negative height", with([](SimIcon& i) { i.height = -32; }), std::nullopt},
      {"absurd width", with([](SimIcon& i) {
         // One row of 1048576 pixels would need only 4 MiB, yet the answer must still be null.
         i.width = 1 << 20;
         i.height = 1;
       }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the failure injected by the case before. The folders are not reset, which works only
    // because no case may write a cache file; one that did would be served to the next.
    icons().reset();
    icons().set_icon(u"C:\\Apps\\Tool.exe", c.icon);
    if (c.fail) icons().fail(*c.fail);
    EXPECT_EQ(icon("C:\\Apps\\Tool.exe"), Json(nullptr)) << c.what;
    EXPECT_EQ(icons().live_handles(), 0u) << c.what;
    // Failures are not cached, so a later request can still succeed.
    EXPECT_FALSE(fs::exists(cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe"))) << c.what;
  }
  // A path the shell knows nothing of.
  EXPECT_EQ(icon("C:\\Missing\\Nothing.exe"), Json(nullptr));
}

TEST_F(IconsTest, PixelCopyFailuresStillGiveAnImage) {
  // Unlike the failures above, these two do not lead to null: the size is already known, so an
  // image of that size is still produced.
  for (IconCall call : {IconCall::DibBits, IconCall::CreateDc}) {
    icons().reset();
    // Needed along with the icon reset, or the second round could be answered from the file
    // written by the first and never reach its failing call.
    folders().reset();
    icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
    icons().fail(call);
    Json reply = icon("C:\\Apps\\Tool.exe");
    ASSERT_TRUE(reply.is_string());
    std::uint32_t w = 0, h = 0;
    auto rgba = png_pixels(base64_decode(reply.get<std::string>().substr(std::strlen(kPrefix))), &w, &h);
    ASSERT_EQ(rgba.size(), 32u * 32 * 4);
    // Nothing was copied: opaque black.
    for (std::size_t i = 0; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i + 3], 255);
    EXPECT_EQ(icons().live_handles(), 0u);
  }
}

TEST_F(IconsTest, UnresolvableLocalFolderAnswersNullWithoutExtracting) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  folders().set_unavailable(platform::KnownFolder::LocalAppData);
  EXPECT_EQ(icon("C:\\Apps\\Tool.exe"), Json(nullptr));
  // The folder is looked up before the shell is asked, so an unavailable one costs no extraction.
  EXPECT_EQ(icons().calls(IconCall::FileIcon), 0u);
}

TEST_F(IconsTest, UnwritableCacheStillAnswersAndExtractsAgainNextTime) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  fs::create_directories(cache_dir().parent_path());
  // A plain file sits where the cache folder belongs, so the folder cannot be created and nothing
  // can be stored. The icon is still answered, at the price of one extraction per request.
  std::ofstream(cache_dir()) << "a file where the folder should be";
  Json first = icon("C:\\Apps\\Tool.exe");
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().rfind(kPrefix, 0), 0u);
  EXPECT_EQ(icon("C:\\Apps\\Tool.exe"), first);
  EXPECT_EQ(icons().calls(IconCall::FileIcon), 2u);
}

TEST_F(IconsTest, UnreadableCacheEntryFallsBackToExtraction) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  // Puts a folder under the cache file's name, so the entry exists but reading it fails. That has
  // to count as a miss and not as an error.
  fs::create_directories(cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe"));  // cannot be read as a file
  Json reply = icon("C:\\Apps\\Tool.exe");
  ASSERT_TRUE(reply.is_string());
  EXPECT_EQ(reply.get<std::string>().rfind(kPrefix, 0), 0u);
  EXPECT_EQ(icons().calls(IconCall::FileIcon), 1u);
}

TEST_F(IconsTest, CacheEntriesAreServedAsStoredAndNeverRefreshed) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  ASSERT_TRUE(icon("C:\\Apps\\Tool.exe").is_string());
  const fs::path file = cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe");
  // Another whole PNG under the name: served as it is, never re-extracted.
  const auto other = core::encode_png_rgba(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
  ASSERT_TRUE(other);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(other->data()), static_cast<std::streamsize>(other->size()));
  EXPECT_EQ(icon("C:\\Apps\\Tool.exe"), Json(std::string(kPrefix) + core::base64_encode(*other)));
  // The one extraction is from the first request. A program whose icon changes therefore keeps its
  // old one for as long as the cached file stays whole.
  EXPECT_EQ(icons().calls(IconCall::FileIcon), 1u);
}

// What a write cut short leaves (any first part of the PNG), or any file that is no whole
// PNG, is taken for no entry: the icon is extracted again and the file replaced.
TEST_F(IconsTest, ACachedFileThatIsNoWholePngIsTakenForAbsent) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  const Json whole = icon("C:\\Apps\\Tool.exe");
  const fs::path file = cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe");
  const auto png = read_bytes(file);
  ASSERT_TRUE(is_whole_png(png));
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(png.begin(), png.begin() + long(n)); };
  auto with_tail = png;
  with_tail.push_back(0);
  auto no_ihdr = png;
  // A PNG starts with an 8-byte signature and the 4-byte length of its first chunk, so index 12 is
  // the first letter of that chunk's type, IHDR.
  no_ihdr[12] = 'X';
  // The cuts follow the PNG layout: 8 bytes of signature, then a header chunk of 4 + 4 + 13 + 4 =
  // 25 bytes, ending at 33. Cutting there leaves sound chunks but no end chunk, so checking the
  // header alone would not be enough.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"the signature only", cut(8)},
      {"cut inside the header chunk", cut(20)},
      {"cut after the header chunk", cut(33)},
      {"cut inside the last chunk", cut(png.size() - 1)},
      {"bytes after the end", with_tail},
      {"no header chunk first", no_ihdr},
      {"not a PNG", {'P', 'N', 'G', 'X'}},
  };
  std::size_t extractions = icons().calls(IconCall::FileIcon);
  for (const auto& c : cases) {
    EXPECT_FALSE(is_whole_png(c.bytes)) << c.what;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(icon("C:\\Apps\\Tool.exe"), whole) << c.what;
    // Each damaged file costs exactly one more extraction. That call also puts the good file back,
    // as the next check confirms.
    EXPECT_EQ(icons().calls(IconCall::FileIcon), ++extractions) << c.what;
    EXPECT_EQ(read_bytes(file), png) << c.what;
  }
}

// A process killed in the middle of writing the cache (here by the file-size limit's signal,
// a few bytes in) leaves nothing torn under the cache name.
TEST_F(IconsTest, AWriteKilledMidwayLeavesNoTornIcon) {
  icons().set_icon(u"C:\\Apps\\Tool.exe", SimIcon{});
  const fs::path file = cache_dir() / icon_cache_file_name("C:\\Apps\\Tool.exe");
  fs::create_directories(cache_dir());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child calls the command function directly, because after a fork only the forking thread
  // exists in it and the harness's other threads do not.
  if (child == 0) {
    // The default action of the file-size signal writes a core dump, so its size is set to zero
    // first.
    const rlimit no_core{0, 0};
    // Twenty bytes are less than the signature and header chunk, so the write is sure to be cut
    // short. The limits are set in the child only, and the parent can write the whole icon
    // afterwards.
    const rlimit few_bytes{20, 20};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &few_bytes);
    (void)get_app_icon("C:\\Apps\\Tool.exe", app_.app());
    ::_exit(0);  // not reached: the write past 20 bytes ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure the child died of the file-size signal. A normal exit would mean the interruption
  // never happened and the checks below prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut short: " << status;
  // The file may be missing, but if it exists it must be complete.
  if (fs::exists(file)) {
    EXPECT_TRUE(is_whole_png(read_bytes(file)));
  }

  // The leftovers must not get in the way of the next request, which extracts the icon and stores
  // it whole under the final name.
  const Json reply = icon("C:\\Apps\\Tool.exe");
  ASSERT_TRUE(reply.is_string());
  const auto served = base64_decode(reply.get<std::string>().substr(std::strlen(kPrefix)));
  EXPECT_TRUE(is_whole_png(served));
  EXPECT_EQ(read_bytes(file), served);
  // What the killed write left is its own temporary, by the naming start-up clears.
  EXPECT_TRUE(fs::exists(cache_dir() / fmt::format("{}.tmp-{}", file.filename().string(), child)));
}

}  // namespace
}  // namespace vornic::commands
