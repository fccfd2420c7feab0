/*
 * Turns a request path into a reply built from the embedded table. serve_asset tries a few
 * candidate paths, takes the first that decodes, and sets the type and headers from that entry;
 * for HTML it also calls page_policy. That function splits the configured policy into directives,
 * extends script-src with the page's hashes and connect-src with the extra origin, and joins the
 * directives again.
 */
#include "shell/gtk/asset_server.h"

#include <cctype>
#include <sstream>

#include "shell/gtk/web_origin.h"

namespace vornic::shell::gtk {

namespace {

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    if (auto d = trim(policy.substr(start, end - start)); !d.empty()) out.push_back(d);
    start = end + 1;
  }
  return out;
}

// Lower-cased because directive names are case-insensitive: "Script-Src" is recognised both in the
// policy and in the exclusion list.
std::string directive_name(const std::string& directive) {
  auto sp = directive.find_first_of(" \t");
  std::string name = directive.substr(0, sp);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool is_html(std::string_view mime) { return mime.substr(0, 9) == "text/html"; }

AssetReply not_found() {
  AssetReply r;
  r.status = 404;
  r.content_type = "text/plain";
  r.body = "Not found";
  return r;
}

}  // namespace

std::string page_policy(const SecurityConfig& security, const AssetTable& table, std::string_view page,
                        std::string_view connect_origin) {
  if (trim(security.csp).empty()) return {};
  auto directives = split_directives(security.csp);
  const auto excluded = [&](std::string_view name) {
    for (const auto& d : security.dangerous_disable_modification)
      if (directive_name(d) == name) return true;
    return false;
  };
  // Adds `sources` to the directive `name`, or to a copy of default-src's sources under that
  // name (the directive falls back to them, and keeps that meaning).
  const auto extend = [&](std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty() || excluded(name)) return;
    std::string extra;
    for (const auto& source : sources) {
      extra += ' ';
      extra += source;
    }
    for (auto& d : directives)
      if (directive_name(d) == name) {
        d += extra;
        return;
      }
    // With "default-src 'self'" and one hash, this adds "script-src 'self' 'sha256-...'"; the old
    // name is cut off by length, so its letter case does not matter. Without default-src nothing
    // is added: the policy does not restrict that kind of load, and a new directive would start
    // to.
    for (const auto& d : directives)
      if (directive_name(d) == "default-src") {
        directives.push_back(std::string(name) + d.substr(std::string("default-src").size()) + extra);
        // Leaving at once matters, as push_back may have invalidated d and the loop's iterators.
        return;
      }
  };
  std::vector<std::string> hashes;
  for (const auto& h : table.csp_hashes(page)) hashes.emplace_back(h);
  extend("script-src", hashes);
  if (!connect_origin.empty()) {
    bool listed = false;
    for (const auto& d : directives)
      if (directive_name(d) == "connect-src") {
        std::istringstream words(d);
        // Whole words are compared, so an origin that merely begins a longer one does not count as
        // listed.
        for (std::string w; words >> w;) listed = listed || w == connect_origin;
      }
    if (!listed) extend("connect-src", {std::string(connect_origin)});
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

AssetReply serve_asset(const AssetTable& table, const SecurityConfig& security, std::string_view request_path,
                       std::string_view connect_origin) {
  const std::string path = asset_path(request_path);
  if (path.empty()) return not_found();
  std::string key;
  std::optional<std::string> body;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((body = table.get(candidate))) {
      // The type and the hashes below have to belong to the file actually sent, which may be the
      // start page and not the path asked for.
      key = candidate;
      break;
    }
  }
  if (!body) return not_found();
  const Asset* asset = table.find(key);
  AssetReply r;
  // With nosniff set the browser goes by this type, so an entry without one gets the generic
  // binary type.
  r.content_type = asset->mime_type.empty() ? "application/octet-stream" : std::string(asset->mime_type);
  r.body = std::move(*body);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (is_html(r.content_type))
    if (auto policy = page_policy(security, table, key, connect_origin); !policy.empty())
      r.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return r;
}

}  // namespace vornic::shell::gtk
