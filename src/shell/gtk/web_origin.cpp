#include "shell/gtk/web_origin.h"

#include <algorithm>
#include <cctype>

namespace vornic::shell::gtk {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The scheme, without the colon; empty when `uri` has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return lower(uri.substr(0, colon));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string local_service_origin(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  // Only a service on this machine: the interface sends it the sign-in token.
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:", "https://127.0.0.1:",
                                  "https://localhost:", "https://[::1]:"}) {
    if (address.substr(0, prefix.size()) != prefix) continue;
    const std::string_view port = address.substr(prefix.size());
    if (port.empty() || port.size() > 5 || port.front() == '0') return {};
    unsigned number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return {};
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return {};
    return std::string(address);
  }
  return {};
}

std::string local_service_query(std::string_view address) {
  const std::string origin = local_service_origin(address);
  if (origin.empty()) return {};
  std::string query = "?local_service=";
  for (char c : origin) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.';
    if (plain) {
      query += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      query += '%';
      query += kHex[static_cast<unsigned char>(c) >> 4];
      query += kHex[static_cast<unsigned char>(c) & 0xF];
    }
  }
  return query;
}

bool is_own_origin(std::string_view uri) {
  if (scheme_of(uri) != kScheme) return false;
  std::string_view rest = uri.substr(kScheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  return lower(authority) == kHost;
}

std::string page_url(std::string_view configured) {
  if (is_own_origin(configured)) return std::string(configured);
  if (!scheme_of(configured).empty() || configured.substr(0, 2) == "//") return std::string(kOrigin) + "/index.html";
  std::string path(configured);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return std::string(kOrigin) + path;
}

std::string asset_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return {};
  std::string out;
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      if (i + 2 >= request_path.size()) return {};
      int hi = hex_value(request_path[i + 1]), lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return {};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return {};
    out.push_back(c);
  }
  if (out == "/") out = "/index.html";
  return out;
}

std::string uri_for_log(std::string_view uri) {
  const std::string s = scheme_of(uri);
  if (s.empty()) return "(no address)";
  if (s == "about") return lower(uri.substr(0, std::min<std::size_t>(uri.size(), 12)));
  std::string_view rest = uri.substr(s.size() + 1);
  if (rest.substr(0, 2) != "//") return s + ":";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // user:password@host keeps only the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return s + "://" + lower(authority);
}

Navigation judge_navigation(std::string_view uri, bool user_gesture) {
  if (is_own_origin(uri)) return Navigation::Allow;
  const std::string s = scheme_of(uri);
  if (s == "about") {
    const std::string what = lower(uri.substr(6));
    // The content of a srcdoc frame. about:blank is refused: in the top frame it would leave
    // an empty window with no way back, and a frame refused it keeps its empty document.
    if (what == "srcdoc") return Navigation::Allow;
    return Navigation::Refuse;
  }
  if (s == "http" || s == "https" || s == "mailto")
    return user_gesture ? Navigation::OpenExternally : Navigation::Refuse;
  return Navigation::Refuse;
}

}  // namespace vornic::shell::gtk
