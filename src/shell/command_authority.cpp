/*
 * Decides whether a window may call a shell command: the command's key is looked up in a denied
 * and an allowed table, and the window's label is matched against the globs of the entry found. A
 * call passes when the allowed entry applies and no denied one does. The constructor sorts both
 * tables and throws on malformed globs, and the later steps rely on that: find is a binary search,
 * and glob_match takes an unclosed bracket as a plain mismatch.
 */
#include "shell/command_authority.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace vornic::shell {

namespace {

// Length of the bracket expression starting at pattern[0] == '[', or 0 when it is not closed.
std::size_t class_length(std::string_view pattern) {
  std::size_t i = 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  // Because one "]" is skipped here, "[]" and "[!]" count as unclosed, while "[]]" is a class of
  // length 3 that holds "]".
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is a member
  for (; i < pattern.size(); ++i)
    if (pattern[i] == ']') return i + 1;
  return 0;
}

// `cls` is a whole bracket expression, "[" to its closing "]".
bool class_matches(std::string_view cls, char c) {
  std::size_t i = 1;
  const bool negate = cls[i] == '!' || cls[i] == '^';
  if (negate) ++i;
  const std::size_t end = cls.size() - 1;
  bool hit = false;
  while (i < end) {
    // A "-" makes a range when a member follows it before the closing bracket: in "[a-z]" end is 4
    // and i + 2 is 3, but in "[a-]" end is 3, so "a" and "-" are two plain members.
    if (i + 2 < end && cls[i + 1] == '-') {
      hit = hit || (cls[i] <= c && c <= cls[i + 2]);
      i += 3;
    } else {
      hit = hit || cls[i] == c;
      ++i;
    }
  }
  return hit != negate;
}

const AllowedCommand* find(const std::vector<AllowedCommand>& table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AllowedCommand& e, std::string_view k) { return e.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

bool applies(const AllowedCommand& entry, std::string_view label, bool local_origin) {
  if (entry.local_only && !local_origin) return false;
  return std::any_of(entry.windows.begin(), entry.windows.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

void sort_and_check(std::vector<AllowedCommand>& table) {
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  for (const auto& entry : table)
    for (const auto& pattern : entry.windows)
      if (!glob_valid(pattern))
        throw std::invalid_argument(
            fmt::format("the window pattern \"{}\" of {} is not a valid glob", pattern, entry.key));
}

}  // namespace

bool glob_valid(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '[') {
      const std::size_t n = class_length(pattern.substr(i));
      if (n == 0) return false;
      i += n - 1;
    }
  return true;
}

// On a mismatch the last "*" takes one more character and matching restarts behind it. For "*-x"
// on "a-b-x", "-" first matches at 1, "x" fails on "b", resume moves to 2 and then 3, and "-x"
// matches to the end.
bool glob_match(std::string_view pattern, std::string_view label) {
  // Iterative with one backtrack point for the last "*": linear enough for labels.
  std::size_t p = 0, s = 0, star = std::string_view::npos, resume = 0;
  while (s < label.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = p++;
        resume = s;
        continue;
      }
      if (c == '?') {
        ++p, ++s;
        continue;
      }
      if (c == '[') {
        const std::size_t n = class_length(pattern.substr(p));
        if (n != 0 && class_matches(pattern.substr(p, n), label[s])) {
          p += n, ++s;
          continue;
        }
      } else if (c == label[s]) {
        ++p, ++s;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    s = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CommandAuthority::CommandAuthority(std::span<const PermissionManifest> manifests, std::vector<AllowedCommand> allowed,
                                   std::vector<AllowedCommand> denied)
    : manifests_(manifests), allowed_(std::move(allowed)), denied_(std::move(denied)) {
  sort_and_check(allowed_);
  sort_and_check(denied_);
}

Status CommandAuthority::resolve(std::string_view key, std::string_view label, bool local_origin) const {
  const AllowedCommand* denied = find(denied_, key);
  const AllowedCommand* allowed = find(allowed_, key);
  // A key in neither table is refused, and a denied entry that does not apply to this label and
  // origin leaves the allowed one standing.
  if ((denied == nullptr || !applies(*denied, label, local_origin)) && allowed != nullptr &&
      applies(*allowed, label, local_origin))
    return {};
  return err(fmt::format("Command {} not allowed by ACL", key));
}

}  // namespace vornic::shell
