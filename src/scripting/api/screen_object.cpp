// The script global `Screen`: its arguments converted in the documented order (the region's
// type before the path or the text is looked at), failures thrown as Errors with their texts,
// a search that finds nothing returned as null.
#include "scripting/api/modules.h"
#include "scripting/api/screen.h"
#include "scripting/api/screen_args.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// {x, y, score}, assigned in this order; null when nothing reached the threshold.
JSValueRef match_value(const js::Call& call, const Result<std::optional<ImageMatch>>& found) {
  if (!found) return call.throw_error(found.error());
  if (!*found) return JSValueMakeNull(call.ctx);
  JSObjectRef out = JSObjectMake(call.ctx, nullptr, nullptr);
  js::set_property(call.ctx, out, "x", JSValueMakeNumber(call.ctx, (**found).x));
  js::set_property(call.ctx, out, "y", JSValueMakeNumber(call.ctx, (**found).y));
  js::set_property(call.ctx, out, "score", JSValueMakeNumber(call.ctx, double((**found).score)));
  return out;
}

JSValueRef get_pixel_color_method(const js::Call& call) {
  const auto x = call.arg_int32(0);
  if (!x) return nullptr;
  const auto y = call.arg_int32(1);
  if (!y) return nullptr;
  return js::make_string(call.ctx, get_pixel_color(*x, *y));
}

JSValueRef debug_capture_method(const js::Call& call) {
  const auto path = debug_capture();
  if (!path) return call.throw_error(path.error());
  return js::make_string(call.ctx, *path);
}

// The text argument, the threshold and the region, in this order; false when one threw.
struct SearchArgs {
  std::string text;
  float threshold = kDefaultThreshold;
  std::optional<SearchRegion> region;
};
bool read_search_args(const js::Call& call, SearchArgs& out) {
  auto text = call.arg_text(0);
  if (!text) return false;
  out.text = std::move(*text);
  out.threshold = read_threshold(call.ctx, call.args.size() > 1 ? call.args[1] : nullptr);
  out.region = parse_region(call.ctx, call.arg(2), call.exception);
  return *call.exception == nullptr;
}

// A search ends soon after the script is stopped; the stop then unwinds the script.
MatchOptions stoppable(const runtime::CancellationToken& stop) {
  MatchOptions options;
  options.stop = [stop] { return stop.is_cancelled(); };
  return options;
}

JSValueRef search_result(const js::Call& call, const runtime::CancellationToken& stop,
                         const Result<std::optional<ImageMatch>>& found) {
  if (stop.is_cancelled()) return call.throw_error("Script stopped");
  return match_value(call, found);
}

}  // namespace

void install_screen(JSContextRef ctx, const DataDir& data_dir, const runtime::CancellationToken& stop) {
  ApiObjectBuilder("Screen", ctx)
      .method("GetPixelColor", get_pixel_color_method)
      .method("DebugCapture", debug_capture_method)
      .method("FindImage",
              [assets = script_asset_dir(data_dir), stop](const js::Call& call) -> JSValueRef {
                SearchArgs args;
                if (!read_search_args(call, args)) return nullptr;
                return search_result(call, stop,
                                     find_image(args.text, args.threshold, args.region, assets, stoppable(stop)));
              })
      .method("FindImageBase64",
              [stop](const js::Call& call) -> JSValueRef {
                SearchArgs args;
                if (!read_search_args(call, args)) return nullptr;
                return search_result(call, stop,
                                     find_image_base64(args.text, args.threshold, args.region, stoppable(stop)));
              })
      .register_global();
}

}  // namespace vornic::scripting::api
