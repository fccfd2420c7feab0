#include "shell/gtk/window_place.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/temp_files.h"

namespace vornic::shell::gtk {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Beyond any screen there is: a value past it is a broken file, not a place.
constexpr long long kLimit = 1 << 20;

// Of the top edge, this much must be on a monitor for the user to take hold of it.
constexpr int kGripWidth = 100;
constexpr int kGripHeight = 20;

std::optional<int> coordinate(const json& entry, const char* name, bool size) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const long long v = it->get<long long>();
  if (v <= -kLimit || v >= kLimit || (size && v <= 0)) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<WindowPlace> place_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto x = coordinate(entry, "x", false), y = coordinate(entry, "y", false);
  auto w = coordinate(entry, "width", true), h = coordinate(entry, "height", true);
  if (!x || !y || !w || !h) return std::nullopt;
  WindowPlace p{{*x, *y, *w, *h}, false};
  if (auto it = entry.find("maximized"); it != entry.end()) {
    if (!it->is_boolean()) return std::nullopt;
    p.maximized = it->get<bool>();
  }
  return p;
}

// The overlap of two rectangles (width or height 0 when they do not meet).
PlaceRect overlap(const PlaceRect& a, const PlaceRect& b) {
  const long long left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const long long right = std::min<long long>(0LL + a.x + a.width, 0LL + b.x + b.width);
  const long long bottom = std::min<long long>(0LL + a.y + a.height, 0LL + b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

}  // namespace

WindowPlaces parse_window_places(std::string_view text, std::string* problem) {
  WindowPlaces out;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    if (problem) *problem = "it is not a JSON object";
    return out;
  }
  for (const auto& [label, entry] : doc.items())
    if (auto p = place_of(entry)) out.emplace(label, *p);
  if (problem) problem->clear();
  return out;
}

std::string window_places_json(const WindowPlaces& places) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, p] : places)
    doc[label] = {{"x", p.normal.x},
                  {"y", p.normal.y},
                  {"width", p.normal.width},
                  {"height", p.normal.height},
                  {"maximized", p.maximized}};
  return doc.dump(2) + "\n";
}

std::optional<PlaceRect> fit_on_monitors(const PlaceRect& saved, const std::vector<PlaceRect>& work_areas,
                                         int min_width, int min_height) {
  if (saved.width <= 0 || saved.height <= 0) return std::nullopt;
  const PlaceRect grip{saved.x, saved.y, saved.width, std::min(saved.height, kGripHeight)};
  const PlaceRect* home = nullptr;
  long long best = 0;
  for (const auto& area : work_areas) {
    const PlaceRect o = overlap(grip, area);
    if (o.width < std::min(kGripWidth, saved.width) || o.height < grip.height) continue;
    const long long seen = 1LL * o.width * o.height;
    if (seen > best) best = seen, home = &area;
  }
  if (home == nullptr) return std::nullopt;
  PlaceRect out = saved;
  // A window larger than its monitor now is cut to it (never below its own least size),
  // and then brought wholly onto it, or its far edges would stay out of reach.
  const int w = std::max(std::min(saved.width, home->width), min_width);
  const int h = std::max(std::min(saved.height, home->height), min_height);
  if (w != saved.width || h != saved.height) {
    out.width = w;
    out.height = h;
    out.x = std::max(home->x, std::min(saved.x, home->x + home->width - w));
    out.y = std::max(home->y, std::min(saved.y, home->y + home->height - h));
  }
  return out;
}

LoadedPlaces load_window_places(const fs::path& file) {
  LoadedPlaces out;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (fs::exists(file, ec)) out.problem = fmt::format("cannot read {}", file.string());
    return out;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  out.places = parse_window_places(text.str(), &why);
  if (!why.empty()) out.problem = fmt::format("{} is not read: {}", file.string(), why);
  return out;
}

Status save_window_places(const fs::path& file, const WindowPlaces& places) {
  std::error_code ec;
  const fs::path dir = file.parent_path();
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return err(fmt::format("cannot make {}: {}", dir.string(), ec.message()));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const std::string text = window_places_json(places);
  return platform::replace_file(file, text);
}

}  // namespace vornic::shell::gtk
