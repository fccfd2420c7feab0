#include "core/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vornic::core {

std::string to_lower_full(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale: no language-specific rules (no Turkish dotless i and the like).
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::strong_ordering compare_case_insensitive(std::string_view a, std::string_view b) {
  const std::string la = to_lower_full(a);
  const std::string lb = to_lower_full(b);
  // std::string compares its bytes as unsigned values.
  const int c = la.compare(lb);
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace vornic::core
