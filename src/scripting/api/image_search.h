// Finding a template image on the screen: luma of both, the template's alpha as a mask, the
// masked normalised cross-correlation, and a coarse-to-fine search for large screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "scripting/api/masked_match.h"
#include "scripting/api/screen_capture.h"
#include "scripting/api/template_image.h"

namespace vornic::scripting::api {

struct SearchTemplate {
  LumaImage luma;
  LumaImage mask;  // 255 where the template is opaque, else 0
};

// Where a match was accepted: the template's centre in virtual-screen coordinates.
struct ImageMatch {
  std::int32_t x = 0;
  std::int32_t y = 0;
  float score = 0;
  friend bool operator==(const ImageMatch&, const ImageMatch&) = default;
};

LumaImage to_luma(const ScreenCapture& capture);
SearchTemplate template_luma_and_mask(const RgbaImage& image);

// Captures the region (or the whole virtual screen) and searches it. None when nothing reaches
// the threshold; an error for a zero-area region or a failed capture. `match` tunes only how
// the scores are computed, never which placement wins; once its stop says true the search
// ends early with none.
Result<std::optional<ImageMatch>> find_template_on_screen(const SearchTemplate& tmpl, float threshold,
                                                          const std::string& label,
                                                          const std::optional<SearchRegion>& region,
                                                          const MatchOptions& match = {});

// The search of an already captured screen (the capture's origin places the answer).
std::optional<ImageMatch> search_capture(const LumaImage& screen, std::int32_t origin_x, std::int32_t origin_y,
                                         const SearchTemplate& tmpl, float threshold, const std::string& label,
                                         const MatchOptions& match = {});

// Resamples with a separable triangle filter whose support widens with the reduction.
LumaImage resize_triangle(const LumaImage& image, std::uint32_t width, std::uint32_t height);

// Writes the images of a miss on a worker: the search does not wait for the encoding.
void dump_match_debug_images(const LumaImage& screen, const LumaImage& tmpl, const LumaImage& mask,
                             const std::string& label);
// Until every miss so far has its images written.
void wait_for_debug_images();

}  // namespace vornic::scripting::api
