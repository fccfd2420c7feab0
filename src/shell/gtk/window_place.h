// Where each window was when the user last left it: its normal (not maximised) place and
// whether it was maximised, kept per window label in one small JSON file of the user's state
// folder, rewritten whole and atomically. The file is ours alone; one that cannot be read
// (broken, a field of the wrong kind, a size of none) counts as no place, and the window
// opens at its default size, centred.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::shell::gtk {

struct PlaceRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PlaceRect&) const = default;
};

struct WindowPlace {
  PlaceRect normal;
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

using WindowPlaces = std::map<std::string, WindowPlace>;

// The file's name inside the application's state folder.
inline constexpr std::string_view kWindowPlaceFile = "window-state.json";

// The places the text holds; a window whose entry is broken has none. `problem` says why the
// text as a whole could not be read (empty when it could).
WindowPlaces parse_window_places(std::string_view text, std::string* problem = nullptr);
std::string window_places_json(const WindowPlaces& places);

// Where a window saved at `saved` goes on the monitors there are now (their work areas): its
// saved place when its top edge, where the page draws the title bar the user moves it by, is on
// one of them, shrunk to that monitor when it is larger and then moved onto it; none when the
// title bar would be off every monitor (a monitor unplugged, a smaller screen).
std::optional<PlaceRect> fit_on_monitors(const PlaceRect& saved, const std::vector<PlaceRect>& work_areas,
                                         int min_width, int min_height);

// The file's places, and why it could not be read when it could not (a missing file is no
// problem: a first start).
struct LoadedPlaces {
  WindowPlaces places;
  std::string problem;
};
LoadedPlaces load_window_places(const std::filesystem::path& file);

// Writes the places through a temporary beside the file, then renames it over the file, so a
// reader (or a crash) sees the old file or the new one whole. Missing folders are made (0700).
Status save_window_places(const std::filesystem::path& file, const WindowPlaces& places);

}  // namespace vornic::shell::gtk
