// What a HID report descriptor says about a device's top-level collections: the usage page
// and usage each one is for, and the report ids that belong to it. Only the items that decide
// these are read; the fields of the reports are not laid out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vornic::platform::linux {

struct HidCollection {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  // The report ids of the main items inside the collection, in first-seen order; empty on a
  // device that numbers no reports.
  std::vector<std::uint8_t> report_ids;
};

struct HidReportDescriptor {
  std::vector<HidCollection> collections;
  bool numbered_reports = false;  // some main item came after a Report ID item
  // Why the parse stopped early; the collections found before that point are kept, so a
  // device with a damaged tail is still listed by what it declared.
  std::string problem;
};

// Never reads past `bytes`; nesting and the global-state stack are bounded, so any input
// costs at most a pass over it.
HidReportDescriptor parse_hid_report_descriptor(std::span<const std::uint8_t> bytes);

// The collection a report read from the device belongs to: by its leading report id on a
// device that numbers its reports, else the first collection. -1 when none matches.
int collection_of_report(const HidReportDescriptor& descriptor, std::span<const std::uint8_t> report);

}  // namespace vornic::platform::linux
