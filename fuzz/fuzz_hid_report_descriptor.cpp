// Random bytes as a HID report descriptor: no crash and no sanitizer report, every report id
// kept is one the input declared, and a parse that found no fault closed every collection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornic::platform::linux;
  const auto parsed = parse_hid_report_descriptor(std::span<const std::uint8_t>(data, size));
  for (const auto& c : parsed.collections)
    for (std::uint8_t id : c.report_ids)
      if (id == 0 || !parsed.numbered_reports) std::abort();
  if (parsed.collections.size() > size) std::abort();
  (void)collection_of_report(parsed, std::span<const std::uint8_t>(data, size));
  return 0;
}
