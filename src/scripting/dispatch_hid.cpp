// HID reports reach HID.OnRawEvent's handlers, then the panel's hotkey captures.
#include <fmt/format.h>

#include "scripting/dispatch.h"
#include "scripting/js/string.h"
#include "scripting/ui/hotkey_capture.h"

namespace vornic::scripting {

namespace {

// Absent text becomes an explicit null, so the property is there either way; an empty string stays
// a string.
JSValueRef text_or_null(JSContextRef ctx, const std::optional<std::string>& text) {
  return text ? js::make_string(ctx, *text) : JSValueMakeNull(ctx);
}

// One pass over the report builds both forms of its bytes, so they agree in order and length.
// Bytes 0x0A and 0xFF give raw_hex "0A FF" and raw_data [10, 255]; a report with no bytes gives an
// empty text and an empty array.
JSObjectRef hid_event_object(JSContextRef ctx, const hooks::HidReport& report) {
  JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
  js::set_property(ctx, event, "usage_page", JSValueMakeNumber(ctx, report.usage_page));
  js::set_property(ctx, event, "usage", JSValueMakeNumber(ctx, report.usage));
  std::string hex;
  std::vector<JSValueRef> bytes;
  bytes.reserve(report.raw_data.size());
  for (std::uint8_t byte : report.raw_data) {
    if (!hex.empty()) hex += ' ';
    hex += fmt::format("{:02X}", byte);
    bytes.push_back(JSValueMakeNumber(ctx, byte));
  }
  js::set_property(ctx, event, "raw_hex", js::make_string(ctx, hex));
  js::set_property(ctx, event, "raw_data", JSObjectMakeArray(ctx, bytes.size(), bytes.data(), nullptr));
  js::set_property(ctx, event, "device_name", text_or_null(ctx, report.product_name));
  js::set_property(ctx, event, "device_id", text_or_null(ctx, report.device_id));
  return event;
}

}  // namespace

// The captures are collected once the raw handlers have been called, so the collection sees the
// registry as those handlers left it.
void dispatch_hid_event(const DispatchContext& d, const hooks::HidReport& report) {
  call_each(d, d.registry->hid_raw, [&] { return hid_event_object(d.ctx, report); });
  for (const auto& [binding, pressed] : collect_hotkey_capture_handlers(*d.registry))
    if (capture_hid_matches(binding, report)) d.call(pressed, {});
}

}  // namespace vornic::scripting
