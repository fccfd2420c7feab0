// The application's own web origin: the custom URI scheme its pages are served from, and
// the rules that keep the web view on it. Pure functions, so that they are tested without a
// display.
#pragma once

#include <string>
#include <string_view>

namespace vornic::shell::gtk {

// Pages load from quorvanel://app/<path>; the scheme is registered as secure, so the pages
// are a secure context like an https origin.
inline constexpr std::string_view kScheme = "quorvanel";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "quorvanel://app";

// The URL of a configured page ("index.html", "/settings.html", or already a URL of our
// origin). Anything else (another scheme, a dev server) is not served by this shell and
// gives the start page.
std::string page_url(std::string_view configured);

// The query the start page gets for the local cloud service the launcher started (its
// address in QV_LOCAL_SERVICE_URL): "?local_service=" and the address percent-encoded, when
// it is HTTP or HTTPS (a service given a certificate) to a loopback address with a port and
// nothing after it; empty otherwise, and the interface then uses its usual address.
std::string local_service_query(std::string_view address);

// The origin of that address ("http://127.0.0.1:8790", "https://localhost:8790"), under the
// same rules; empty otherwise.
// The page's policy admits connections to it: to the service the launcher chose, and to no
// other port of this machine.
std::string local_service_origin(std::string_view address);

// Whether `uri` belongs to the application's own origin (scheme and host compare without
// letter case; any port, user or other host is another origin).
bool is_own_origin(std::string_view uri);

// The asset path a request path asks for: percent-decoding done, "/" meaning "/index.html".
// Empty when the path is unusable (bad escapes, a NUL, not absolute).
std::string asset_path(std::string_view request_path);

// What of `uri` may go into a log line: its scheme and host only, since paths and queries
// can carry tokens (a sign-in redirect). "https://example.org", "mailto:", "about:blank".
std::string uri_for_log(std::string_view uri);

enum class Navigation {
  Allow,           // stays in the view
  OpenExternally,  // goes to the system browser through the opener, the view stays
  Refuse,          // nothing happens
};

// What to do with a navigation of the view to `uri`. Own pages, and the content of srcdoc
// frames, stay; about:blank and the like are refused. Web and mail links the user followed go to the
// system's handler; the same without a user gesture, and any other scheme, are refused.
Navigation judge_navigation(std::string_view uri, bool user_gesture);

}  // namespace vornic::shell::gtk
