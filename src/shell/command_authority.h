// Which shell operations ("plugin:<group>|<command>") a page may call: the permission
// manifests of the shell's groups and plug-ins as carried, and the table of allowed commands
// that the build resolved from the application's one capability. The program's own commands
// are not looked up here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::shell {

// One permission of a manifest: the commands it allows and denies.
struct PermissionInfo {
  std::string_view name;  // "allow-start-dragging"
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

struct PermissionManifest {
  std::string_view name;  // "core:window", "shell"
  std::span<const PermissionInfo> permissions;
  std::span<const std::string_view> default_set;  // permission names
};

// One entry of the resolved table: the command key and the windows it is granted to.
struct AllowedCommand {
  std::string key;                   // "plugin:window|start_dragging"
  std::vector<std::string> windows;  // glob patterns of window labels
  bool local_only = true;            // only pages of the application's own origin
  friend bool operator==(const AllowedCommand&, const AllowedCommand&) = default;
};

// Whether `label` matches the glob `pattern` ("*", "?", "[a-z]", "[!x]"; no escapes).
bool glob_match(std::string_view pattern, std::string_view label);
// Whether `pattern` is a well-formed glob (every "[" closed).
bool glob_valid(std::string_view pattern);

class CommandAuthority {
 public:
  CommandAuthority() = default;
  // Throws std::invalid_argument for a window pattern that is not a valid glob. The tables
  // are kept ordered by key.
  CommandAuthority(std::span<const PermissionManifest> manifests, std::vector<AllowedCommand> allowed,
                   std::vector<AllowedCommand> denied = {});

  // Ok when the window `label`, showing a page of the application's own origin when
  // `local_origin`, may call `key`; else "Command {key} not allowed by ACL". A denied entry
  // wins over an allowed one.
  Status resolve(std::string_view key, std::string_view label, bool local_origin) const;

  std::span<const PermissionManifest> manifests() const { return manifests_; }
  const std::vector<AllowedCommand>& allowed() const { return allowed_; }
  const std::vector<AllowedCommand>& denied() const { return denied_; }

  friend bool operator==(const CommandAuthority& a, const CommandAuthority& b) {
    return a.manifests_.data() == b.manifests_.data() && a.manifests_.size() == b.manifests_.size() &&
           a.allowed_ == b.allowed_ && a.denied_ == b.denied_;
  }

 private:
  std::span<const PermissionManifest> manifests_;
  std::vector<AllowedCommand> allowed_;
  std::vector<AllowedCommand> denied_;
};

}  // namespace vornic::shell
