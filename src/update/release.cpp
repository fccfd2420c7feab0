/*
 * Turns the update endpoint's JSON answer into a Release, orders versions, and fills in the
 * endpoint's address. parse_release does most of the work: it parses the body, validates the
 * version and date, then picks the entry for the Target and copies its address and signature. The
 * signature is only copied here, not checked. compare_versions is separate and takes versions
 * already parsed, and no function keeps state between calls.
 */
#include "update/release.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "shell/outside_json.h"

namespace vornic::update {

namespace {

// Empty text is not a number, so an empty identifier is compared as text.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty pieces, so there is one more piece than separators: "rc.1" gives "rc" and "1", and
// "" gives one empty piece. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Works byte by byte: "1.2.0+5" becomes "1.2.0%2B5", and a two-byte UTF-8 letter becomes two
// escapes. The bytes are taken as unsigned because isalnum is undefined for negative values.
std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Searching resumes after the inserted text, so a `to` that contains `from` does not loop for
// ever. `from` must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// A null counts as absent, so "notes": null is no error. The pointer leads into `obj` and is valid
// only while that stays in place.
const nlohmann::json* member(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

// Fixed at compile time: a 32-bit build on a 64-bit machine still asks for the 32-bit package.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

int compare_versions(const shell::SemVer& a, const shell::SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release precedes its release; identifiers compare one by one, numbers as numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  const auto x = split(a.pre, '.'), y = split(b.pre, '.');
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool xn = all_digits(x[i]), yn = all_digits(y[i]);
    if (xn && yn) {
      // Without leading zeros, which semantic versions forbid, the longer number is the larger
      // one, and equal lengths compare as text. So "rc.9" precedes "rc.10", and numbers of any
      // length work without overflow.
      if (x[i].size() != y[i].size()) return x[i].size() < y[i].size() ? -1 : 1;
      if (const int c = x[i].compare(y[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 precedes 1.0.0-alpha.
      return xn ? -1 : 1;
    } else if (const int c = x[i].compare(y[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal the shorter list comes first: "alpha" precedes "alpha.1".
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

Status check_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto digits = [&](std::size_t at, std::size_t n) { return t.size() >= at + n && all_digits(t.substr(at, n)); };
  // Call it only on places that `digits` has accepted; it checks no bounds itself.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    std::from_chars(t.data() + at, t.data() + at + n, v);
    return v;
  };
  // The length test must stay ahead of the direct indexing. 20 is the shortest valid text: 19
  // characters up to the seconds and a "Z".
  if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2) || t[13] != ':' || !digits(14, 2) ||
      t[16] != ':' || !digits(17, 2))
    return err("input is not an RFC 3339 date-time");
  if (const int m = number(5, 2), d = number(8, 2); m < 1 || m > 12 || d < 1 || d > 31)
    return err("the date is out of range");
  // Second 60 is allowed for leap seconds.
  if (number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 60) return err("the time is out of range");
  std::size_t at = 19;
  if (t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return err("the fraction of a second is empty");
  }
  // The zone has to end the text. With a fraction of ".25", `at` moves from 19 to 22, so "Z" needs
  // a length of 23 and "+02:00" one of 28.
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) return {};
  if (at < t.size() && (t[at] == '+' || t[at] == '-') && t.size() == at + 6 && digits(at + 1, 2) && t[at + 3] == ':' &&
      digits(at + 4, 2) && number(at + 1, 2) <= 23 && number(at + 4, 2) <= 59)
    return {};
  return err("the time zone offset is missing or invalid");
}

Result<Release> parse_release(std::string_view body, const Target& target) {
  constexpr const char* kInvalid = "Could not fetch a valid release JSON from the remote";
  // Bounded nesting: the description is copied and written out again (to the interface) by
  // walks that recurse, so one nested hundreds of thousands deep would end the program.
  auto parsed = shell::parse_outside_json(body, body.size());
  if (!parsed) {
    // Too deep nesting is named in the message; other parse errors get the general text alone.
    if (parsed.error() == shell::too_deep_text()) return err(fmt::format("{}: {}", kInvalid, parsed.error()));
    return err(kInvalid);
  }
  nlohmann::json doc = std::move(*parsed);
  if (!doc.is_object()) return err(kInvalid);
  const auto* version = member(doc, "version");
  if (!version || !version->is_string()) return err(kInvalid);
  Release r;
  r.version = version->get<std::string>();
  // A leading "v" is common in tags; the number is what counts.
  if (r.version.starts_with('v')) r.version.erase(0, 1);
  // Parsed after the "v" is gone, so "v1.4.0" is accepted and kept as "1.4.0".
  if (!shell::SemVer::parse(r.version)) return err(kInvalid);
  if (const auto* notes = member(doc, "notes")) {
    if (!notes->is_string()) return err(kInvalid);
    r.notes = notes->get<std::string>();
  }
  if (const auto* date = member(doc, "pub_date")) {
    if (!date->is_string()) return err("invalid value for `pub_date`: not a text");
    r.date = date->get<std::string>();
    if (auto ok = check_rfc3339(r.date); !ok) return err("invalid value for `pub_date`: " + ok.error());
  }
  // Will point at the object holding `url` and `signature`: an entry of `platforms`, or the whole
  // document when there is no `platforms`.
  const nlohmann::json* entry = nullptr;
  if (const auto* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) return err(kInvalid);
    // The plain name wins: "linux-x86_64" is tried first, and "linux-x86_64-tarball" only when
    // that is missing or null.
    if (const auto* e = member(*platforms, target.name().c_str())) {
      entry = e;
    } else if (target.bundle_type.empty()) {
      return err(fmt::format("the platform `{}` was not found in the response `platforms` object", target.name()));
    } else {
      const std::string fallback = target.name() + "-" + target.bundle_type;
      entry = member(*platforms, fallback.c_str());
      if (!entry)
        return err(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                               fmt::format("[\"{}\"]", fallback)));
    }
    if (!entry->is_object()) return err(kInvalid);
  } else {
    entry = &doc;
  }
  const auto* url = member(*entry, "url");
  if (!url) return err("the `url` field was not set on the updater response");
  const auto* signature = member(*entry, "signature");
  if (!signature) return err("the `signature` field was not set on the updater response");
  if (!url->is_string() || !signature->is_string()) return err(kInvalid);
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  // Moved last, because `entry`, `url` and `signature` all point into `doc`.
  r.raw = std::move(doc);
  return r;
}

std::string fill_placeholders(std::string url, std::string_view current_version, const Target& target) {
  const std::pair<std::string, std::string> values[] = {
      {"current_version", std::string(current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  };
  // "{{target}}/{{arch}}" becomes "linux/x86_64". The braces may also arrive escaped, with hex
  // digits in either case but not mixed within one placeholder. Names not in the table stay as
  // they are.
  for (const auto& [name, value] : values) {
    const std::string encoded = url_encode(value);
    replace_all(url, "{{" + name + "}}", encoded);
    replace_all(url, "%7B%7B" + name + "%7D%7D", encoded);
    replace_all(url, "%7b%7b" + name + "%7d%7d", encoded);
  }
  return url;
}

}  // namespace vornic::update
