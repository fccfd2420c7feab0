#include "shell/gtk/window_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vornic::shell::gtk {
namespace {

namespace fs = std::filesystem;

TEST(WindowPlace, FitOnTheMonitorsThereAreNow) {
  const std::vector<PlaceRect> one{{0, 0, 1920, 1080}};
  // A second monitor to the left of the primary one, and a small one above it.
  const std::vector<PlaceRect> two{{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}};
  struct Case {
    const char* what;
    PlaceRect saved;
    std::vector<PlaceRect> monitors;
    std::optional<PlaceRect> expected;
  };
  const Case cases[] = {
      {"inside a monitor: kept", {100, 80, 1100, 700}, one, PlaceRect{100, 80, 1100, 700}},
      {"partly off the right edge, title bar in reach: kept",
       {1700, 300, 1100, 700},
       one,
       PlaceRect{1700, 300, 1100, 700}},
      {"on the left monitor: kept", {-1200, 50, 1100, 700}, two, PlaceRect{-1200, 50, 1100, 700}},
      {"on a monitor since unplugged", {-1200, 50, 1100, 700}, one, std::nullopt},
      {"only a sliver of the title bar on screen", {1860, 300, 1100, 700}, one, std::nullopt},
      {"title bar above the screen, the rest on it", {200, -30, 1100, 700}, one, std::nullopt},
      {"larger than the monitor now: cut to it and moved onto it",
       {300, 200, 2400, 1400},
       one,
       PlaceRect{0, 0, 1920, 1080}},
      {"cut, never below the least size", {0, 0, 1100, 700}, {{0, 0, 640, 480}}, PlaceRect{0, 0, 800, 600}},
      {"no monitor at all", {0, 0, 1100, 700}, {}, std::nullopt},
      {"a size of none", {0, 0, 0, 700}, one, std::nullopt},
      {"far beyond every screen, no overflow", {2'000'000'000, 2'000'000'000, 1100, 700}, one, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_on_monitors(c.saved, c.monitors, 800, 600), c.expected) << c.what;
}

TEST(WindowPlace, BrokenEntriesAreNoPlace) {
  struct Case {
    const char* text;
    std::size_t places;  // entries read
    bool problem;        // the text as a whole refused
  };
  const Case cases[] = {
      {R"({"main":{"x":10,"y":-20,"width":1100,"height":700,"maximized":true}})", 1, false},
      {R"({"main":{"x":10,"y":20,"width":1100,"height":700}})", 1, false},  // maximised is optional
      {R"({"main":{"x":10,"y":20,"width":0,"height":700}})", 0, false},
      {R"({"main":{"x":10,"y":20,"width":-5,"height":700}})", 0, false},
      {R"({"main":{"x":"10","y":20,"width":1100,"height":700}})", 0, false},
      {R"({"main":{"x":10.5,"y":20,"width":1100,"height":700}})", 0, false},
      {R"({"main":{"x":10,"y":20,"width":99999999999,"height":700}})", 0, false},
      {R"({"main":{"x":10,"y":20,"width":1100,"height":700,"maximized":"yes"}})", 0, false},
      {R"({"main":{"y":20,"width":1100,"height":700}})", 0, false},
      {R"({"main":[1,2,3,4]})", 0, false},
      {R"({"main":{"x":1,"y":2,"width":3,"height":4},"other":null})", 1, false},
      {R"({"main":{"x":1,"y":2,"width":3,"heig)", 0, true},
      {"", 0, true},
      {"[1,2]", 0, true},
      {"\xff\xfe garbage", 0, true},
  };
  for (const auto& c : cases) {
    std::string problem;
    const WindowPlaces got = parse_window_places(c.text, &problem);
    EXPECT_EQ(got.size(), c.places) << c.text;
    EXPECT_EQ(!problem.empty(), c.problem) << c.text;
  }
}

TEST(WindowPlace, SavedPlacesReadBackAndLeaveNoTemporary) {
  const fs::path dir = fs::temp_directory_path() / ("qv-window-place-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "nested" / std::string(kWindowPlaceFile);
  const WindowPlaces places{{"main", {{-40, 12, 1234, 777}, true}}, {"other", {{5, 6, 800, 600}, false}}};
  ASSERT_TRUE(save_window_places(file, places));
  ASSERT_TRUE(save_window_places(file, places));  // over an existing file
  const LoadedPlaces loaded = load_window_places(file);
  EXPECT_EQ(loaded.problem, "");
  EXPECT_EQ(loaded.places, places);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(fs::status(dir / "nested").permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(load_window_places(dir / "missing.json").problem, "");  // a first start
  std::ofstream(file, std::ios::trunc) << "{not json";
  const LoadedPlaces broken = load_window_places(file);
  EXPECT_TRUE(broken.places.empty());
  EXPECT_NE(broken.problem.find(file.string()), std::string::npos) << broken.problem;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vornic::shell::gtk
