#include "shell/gtk/asset_server.h"

#include <cctype>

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

std::string page_policy(const SecurityConfig& security, const AssetTable& table, std::string_view page) {
  if (trim(security.csp).empty()) return {};
  auto directives = split_directives(security.csp);
  const auto hashes = table.csp_hashes(page);
  const auto excluded = [&](std::string_view name) {
    for (const auto& d : security.dangerous_disable_modification)
      if (directive_name(d) == name) return true;
    return false;
  };
  if (!hashes.empty() && !excluded("script-src")) {
    std::string extra;
    for (const auto& h : hashes) {
      extra += ' ';
      extra += h;
    }
    bool done = false;
    for (auto& d : directives)
      if (directive_name(d) == "script-src") {
        d += extra;
        done = true;
      }
    if (!done)
      for (const auto& d : directives)
        if (directive_name(d) == "default-src") {
          // script-src falls back to default-src; extending it keeps that meaning for scripts.
          directives.push_back("script-src" + d.substr(std::string("default-src").size()) + extra);
          break;
        }
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

AssetReply serve_asset(const AssetTable& table, const SecurityConfig& security, std::string_view request_path) {
  const std::string path = asset_path(request_path);
  if (path.empty()) return not_found();
  std::string key;
  std::optional<std::string> body;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((body = table.get(candidate))) {
      key = candidate;
      break;
    }
  }
  if (!body) return not_found();
  const Asset* asset = table.find(key);
  AssetReply r;
  r.content_type = asset->mime_type.empty() ? "application/octet-stream" : std::string(asset->mime_type);
  r.body = std::move(*body);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (is_html(r.content_type))
    if (auto policy = page_policy(security, table, key); !policy.empty())
      r.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return r;
}

}  // namespace vornic::shell::gtk
