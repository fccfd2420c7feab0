// One HTTP or HTTPS request as `HTTP.SendRequest` makes it, over libcurl. A new client for
// every call: no connection, cookie or setting outlives it. Failures never throw: they come
// back as status 0 with the failure's description as the body. Neither the request's nor
// the response's body is ever logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation_token.h"

namespace vornic::scripting::api {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

// Upper-cased with full Unicode case mapping ("post", "Post" and "poſt" give POST); every text
// that is not POST, PUT, PATCH or DELETE then means GET, "HEAD" and "OPTIONS" included.
HttpMethod http_method_from_text(std::string_view text);
std::string_view http_method_name(HttpMethod method);

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent with "Content-Type: application/json"; without it, no body and no Content-Type.
  std::optional<std::string> body;
};

// The largest response body a script receives unless the setting says otherwise. The body
// is held once as bytes and once as the script's text.
inline constexpr std::size_t kDefaultHttpResponseLimit = std::size_t{64} << 20;

struct HttpLimits {
  std::chrono::milliseconds total{std::chrono::seconds(30)};
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // Bytes of the (decompressed) response body; a longer answer is refused, status 0.
  std::size_t max_body = kDefaultHttpResponseLimit;
};

// The body of the status-0 answer given for a response longer than `limit` bytes.
std::string response_too_large_text(std::size_t limit);

struct HttpResult {
  long status_code = 0;  // 0: no response was received
  std::string body;      // the response's text, or why there was none
};

// Blocks until the response has arrived, the request failed, a limit ran out or `stop` was
// cancelled (noticed within a few tens of milliseconds, so stopping a script never waits
// for the network). Only http and https addresses are followed, redirects included;
// certificates and host names are verified.
HttpResult send_http_request(const HttpRequest& request, const runtime::CancellationToken& stop,
                             const HttpLimits& limits = {});

// `bytes` as UTF-8 text, read in the character set that `content_type` names (its "charset"
// parameter), else in UTF-8; bytes that do not decode become U+FFFD. Valid UTF-8 read as
// UTF-8 is handed back as it is, without a copy.
std::string decode_body_text(std::string bytes, std::string_view content_type);

}  // namespace vornic::scripting::api
