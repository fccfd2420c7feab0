#include "hooks/key_event_json.h"

#include "records/json_text.h"

namespace vornic::hooks {

namespace jt = records::json_text;

void write_text(std::string& out, const RawKeyEvent& event) {
  jt::ObjectWriter object(out);
  object.uint("virtual_key", event.virtual_key)
      .uint("scan_code", event.scan_code)
      .uint("flags", event.flags)
      .uint("delay", event.delay);
  if (event.device_id) object.string("device_id", *event.device_id);  // left out, not null
  object.close();
}

std::string to_text(const RawKeyEvent& event) {
  std::string out;
  write_text(out, event);
  return out;
}

}  // namespace vornic::hooks
