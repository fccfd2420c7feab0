// The script global HID: raw reports of vendor-defined HID devices, and the device list.
#include "hooks/raw_input.h"
#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

// Each closure takes its own copy of the registry pointer, because the methods run long after this
// function and its parameters are gone.
void install_hid(JSContextRef ctx, const ScriptCallbacksPtr& registry) {
  ApiObjectBuilder("HID", ctx)
      .method("OnRawEvent",
              [registry](const js::Call& call) -> JSValueRef {
                // Kept unchecked: what cannot be called is skipped when a report comes.
                registry->hid_raw.emplace_back(call.ctx, call.arg(0));
                // Comes after the entry is stored, the order Hotkey and Hotstring keep too.
                // Nothing here looks for duplicates, so passing the same function twice stores two
                // entries.
                registry->handler_added();
                return call.undefined();
              })
      .method("GetDevices",
              [](const js::Call& call) -> JSValueRef {
                const auto devices = hooks::list_hid_devices();
                // With no devices the script gets this empty array, not null, so a for-of loop
                // over the result needs no check.
                JSObjectRef list = JSObjectMakeArray(call.ctx, 0, nullptr, nullptr);
                unsigned index = 0;
                for (const auto& device : devices) {
                  JSObjectRef item = JSObjectMake(call.ctx, nullptr, nullptr);
                  // These four property names are spelled again in the HidDeviceInfo record of
                  // hid_docs; change both together.
                  js::set_property(call.ctx, item, "path", js::make_string(call.ctx, device.path));
                  js::set_property(call.ctx, item, "product_name", js::make_string(call.ctx, device.product_name));
                  js::set_property(call.ctx, item, "usage_page", JSValueMakeNumber(call.ctx, device.usage_page));
                  js::set_property(call.ctx, item, "usage", JSValueMakeNumber(call.ctx, device.usage));
                  JSObjectSetPropertyAtIndex(call.ctx, list, index++, item, nullptr);
                }
                return list;
              })
      .register_global();
}

}  // namespace vornic::scripting::api
