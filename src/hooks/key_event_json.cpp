#include "hooks/key_event_json.h"

#include "records/json_text.h"

namespace vornic::hooks {

namespace jt = records::json_text;

void write_text(std::string& out, const RawKeyEvent& event) {
  out += '{';
  jt::append_key(out, "virtual_key");
  jt::append_uint(out, event.virtual_key);
  out += ',';
  jt::append_key(out, "scan_code");
  jt::append_uint(out, event.scan_code);
  out += ',';
  jt::append_key(out, "flags");
  jt::append_uint(out, event.flags);
  out += ',';
  jt::append_key(out, "delay");
  jt::append_uint(out, event.delay);
  if (event.device_id) {
    out += ',';
    jt::append_key(out, "device_id");
    jt::append_string(out, *event.device_id);
  }
  out += '}';
}

std::string to_text(const RawKeyEvent& event) {
  std::string out;
  write_text(out, event);
  return out;
}

}  // namespace vornic::hooks
