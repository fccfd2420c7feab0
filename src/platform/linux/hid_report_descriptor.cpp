#include "platform/linux/hid_report_descriptor.h"

#include <algorithm>
#include <optional>

namespace vornic::platform::linux {

namespace {

constexpr std::size_t kMaxDepth = 32;     // collections inside collections
constexpr std::size_t kMaxPushed = 16;    // Push items without a Pop
constexpr std::uint8_t kLongItem = 0xFE;  // prefix of a long item

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };
// Main item tags.
constexpr std::uint8_t kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC;
// Global item tags.
constexpr std::uint8_t kUsagePage = 0x0, kReportId = 0x8, kPush = 0xA, kPop = 0xB;
// Local item tags.
constexpr std::uint8_t kUsage = 0x0, kUsageMinimum = 0x1;

struct Globals {
  std::uint16_t usage_page = 0;
  std::optional<std::uint8_t> report_id;
};

std::uint32_t unsigned_value(std::span<const std::uint8_t> data) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < data.size(); ++i) v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return v;
}

}  // namespace

HidReportDescriptor parse_hid_report_descriptor(std::span<const std::uint8_t> bytes) {
  HidReportDescriptor out;
  Globals globals;
  std::vector<Globals> pushed;
  // The first usage of the local state, with the usage page it was given (a four-byte usage
  // carries its own page in its high half).
  std::optional<std::pair<std::uint16_t, std::uint16_t>> first_usage;
  std::size_t depth = 0;
  int top = -1;  // index of the open top-level collection

  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t prefix = bytes[at];
    if (prefix == kLongItem) {
      // Long items carry no state this reader needs: skip them whole.
      if (at + 3 > bytes.size()) {
        out.problem = "a long item is cut off";
        break;
      }
      const std::size_t size = bytes[at + 1];
      if (at + 3 + size > bytes.size()) {
        out.problem = "a long item is cut off";
        break;
      }
      at += 3 + size;
      continue;
    }
    const std::size_t size = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
    const auto type = static_cast<ItemType>((prefix >> 2) & 0x3);
    const std::uint8_t tag = prefix >> 4;
    if (at + 1 + size > bytes.size()) {
      out.problem = "an item is cut off";
      break;
    }
    const auto data = bytes.subspan(at + 1, size);
    at += 1 + size;
    const std::uint32_t value = unsigned_value(data);

    if (type == kGlobal) {
      if (tag == kUsagePage) {
        globals.usage_page = static_cast<std::uint16_t>(value);
      } else if (tag == kReportId) {
        if (value == 0 || value > 0xFF) {
          out.problem = "a report id outside 1 to 255";
          break;
        }
        globals.report_id = static_cast<std::uint8_t>(value);
      } else if (tag == kPush) {
        if (pushed.size() >= kMaxPushed) {
          out.problem = "too many Push items";
          break;
        }
        pushed.push_back(globals);
      } else if (tag == kPop) {
        if (pushed.empty()) {
          out.problem = "a Pop without a Push";
          break;
        }
        globals = pushed.back();
        pushed.pop_back();
      }
      continue;
    }
    if (type == kLocal) {
      if ((tag == kUsage || tag == kUsageMinimum) && !first_usage) {
        if (size == 4)
          first_usage = {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF)};
        else
          first_usage = {globals.usage_page, static_cast<std::uint16_t>(value)};
      }
      continue;
    }
    if (type == kMain) {
      if (tag == kCollection) {
        if (depth >= kMaxDepth) {
          out.problem = "collections nested too deep";
          break;
        }
        if (depth == 0) {
          HidCollection c;
          if (first_usage) {
            c.usage_page = first_usage->first;
            c.usage = first_usage->second;
          } else {
            c.usage_page = globals.usage_page;
          }
          out.collections.push_back(std::move(c));
          top = static_cast<int>(out.collections.size()) - 1;
        }
        ++depth;
      } else if (tag == kEndCollection) {
        if (depth == 0) {
          out.problem = "an End Collection without a Collection";
          break;
        }
        if (--depth == 0) top = -1;
      } else if (tag == kInput || tag == kOutput || tag == kFeature) {
        if (globals.report_id) {
          out.numbered_reports = true;
          if (top >= 0) {
            auto& ids = out.collections[static_cast<std::size_t>(top)].report_ids;
            if (std::find(ids.begin(), ids.end(), *globals.report_id) == ids.end()) ids.push_back(*globals.report_id);
          }
        }
      }
      // Every main item ends the local state.
      first_usage.reset();
      continue;
    }
    // Reserved item types are skipped by their size, as the format asks.
  }
  if (out.problem.empty() && depth != 0) out.problem = "a Collection is not closed";
  return out;
}

int collection_of_report(const HidReportDescriptor& descriptor, std::span<const std::uint8_t> report) {
  if (descriptor.collections.empty()) return -1;
  if (!descriptor.numbered_reports) return 0;
  if (report.empty()) return -1;
  for (std::size_t i = 0; i < descriptor.collections.size(); ++i) {
    const auto& ids = descriptor.collections[i].report_ids;
    if (std::find(ids.begin(), ids.end(), report[0]) != ids.end()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vornic::platform::linux
