// The documentation record of the HID global. Both interfaces are records rather than a
// fixed text, so the editor declares `HID` itself and `HidEvent` as well as `HidDeviceInfo`.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Builds a fresh record on each call and returns it by value. Nothing ties it to install_hid
// except matching names, so a method or property changed there has to be changed here by hand.
ApiModuleDoc hid_docs() {
  ApiModuleDoc doc;
  doc.name = "HID";

  ApiTypeDoc device{"HidDeviceInfo", "", {}};
  // The types mirror what GetDevices stores on each item: two strings and two numbers.
  device = std::move(device)
               .field("path", "string", "")
               .field("product_name", "string", "")
               .field("usage_page", "number", "")
               .field("usage", "number", "");

  ApiTypeDoc event{"HidEvent", "Raw HID report received by `HID.OnRawEvent`.", {}};
  event = std::move(event)
              .field("usage_page", "number", "HID usage page (e.g. `0xFF00` for vendor-defined).")
              .field("usage", "number", "HID usage within the page.")
              .field("raw_hex", "string", "Space-separated hex representation of the raw report bytes.")
              .field("raw_data", "number[]", "Raw report bytes as an array of integers (0\u2013255).")
              .field("device_name", "string | null", "Human-readable product name of the device, or `null` if unknown.")
              .field("device_id", "string | null", "Device path string, or `null` if unavailable.");
  // Both locals are moved from here, so further fields have to be added above this line.
  doc.types = {std::move(device), std::move(event)};

  auto on_raw =
      ApiMethodDoc("OnRawEvent")
          .param("callback", "(event: HidEvent) => void", "Handler receiving a `HidEvent` for each raw HID report.");
  // The usage page limit is about delivery, not registration: OnRawEvent stores the callback
  // without looking at a page.
  on_raw.description =
      "Registers a callback for every raw HID report from vendor-defined devices.\n"
      "Only usage pages >= 0xFF00 are delivered. The script enters an event loop and stays alive while the "
      "handler is registered.";
  on_raw.remarks =
      "Meant for macro pads, foot pedals and custom controllers. Standard keyboard (usage page 0x01) and mouse "
      "events are not delivered here: use `Keyboard.OnRawEvent` or `Mouse.OnRawEvent`.";
  // The adjacent literals join into a single example of four lines. A comma between them would
  // split it into separate examples.
  on_raw.examples = {
      "HID.OnRawEvent((event) => {\n"
      "  Console.Log(`${event.device_name}: ${event.raw_hex}`);\n"
      "  if (event.raw_data[0] === 0x01) Console.Log(\"Button 1 pressed\");\n"
      "});"};

  ApiMethodDoc get_devices("GetDevices");
  get_devices.description = "Returns a list of all enumerated HID devices currently registered for raw input.";
  get_devices.returns = "HidDeviceInfo[]";
  // The usage page is a plain number in the script, hence toString(16): 65280 prints as 0xff00.
  get_devices.examples = {
      "for (const device of HID.GetDevices()) {\n"
      "  Console.Log(`${device.product_name}: usage page 0x${device.usage_page.toString(16)}`);\n"
      "}"};

  doc.methods = {std::move(on_raw), std::move(get_devices)};
  return doc;
}

}  // namespace vornic::scripting::api
