// Answers the web view's requests for the application's own pages from the embedded asset
// table: nothing is read from disk. HTML pages carry the context's content-security policy,
// with the page's script hashes added to its script sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace vornic::shell::gtk {

struct AssetReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The reply to a request of `request_path` (the URI's path, still percent-encoded). A path
// with no entry (or whose entry does not decode) is tried with ".html" appended, then with
// "/index.html", then the start page "/index.html" itself, so the deep links of the
// interface's router load the page; only when even that fails is the answer 404.
// `connect_origin`, when given, is the one more origin the page may connect to: the local
// cloud service the program was started with (see page_policy).
AssetReply serve_asset(const AssetTable& table, const SecurityConfig& security, std::string_view request_path,
                       std::string_view connect_origin = {});

// The policy sent with `page`: `security.csp` with the page's hash sources appended to
// script-src, and `connect_origin` (when not empty and not there already) to connect-src, each
// made from default-src's sources when the policy has only that, unless the directive is on
// the list of directives the shell may not modify. Empty when there is no policy.
std::string page_policy(const SecurityConfig& security, const AssetTable& table, std::string_view page,
                        std::string_view connect_origin = {});

}  // namespace vornic::shell::gtk
