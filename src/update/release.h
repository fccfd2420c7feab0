// The release description the update endpoint serves, the choice of this machine's package in
// it, and the version rule: a release is offered only when it is newer than the running one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context.h"

namespace vornic::update {

// The platform a package is for: "<os>-<arch>", and "<os>-<arch>-<bundle>" as the fallback.
struct Target {
  std::string os = "linux";
  std::string arch;         // e.g. "x86_64"
  std::string bundle_type;  // the package kind; "tarball" here
  std::string name() const { return os + "-" + arch; }
};

// The processor architecture this program was built for, as the release description names it.
std::string build_arch();

struct Release {
  std::string version;
  std::string notes;  // may be empty
  std::string date;   // RFC 3339 text, may be empty
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// <0, 0, >0 as `a` precedes, equals or follows `b` (build metadata does not count).
int compare_versions(const shell::SemVer& a, const shell::SemVer& b);

// Whether `text` is an RFC 3339 date-time; the reason when not.
Status check_rfc3339(std::string_view text);

// Reads a release description and picks the package for `target`. Fails with the updater's
// messages for a text that is no description, a bad `pub_date`, a missing platform, `url` or
// `signature`.
Result<Release> parse_release(std::string_view body, const Target& target);

// The endpoint's address with its placeholders filled in, plain and URL-encoded.
std::string fill_placeholders(std::string url, std::string_view current_version, const Target& target);

}  // namespace vornic::update
