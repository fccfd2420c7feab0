#include "scripting/api/http_client.h"

#include <curl/curl.h>
#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/ascii.h"

namespace vornic::scripting::api {

namespace {

// How often a transfer that is waiting on the network looks at the stop token.
constexpr int kStopCheckMs = 25;
constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "Quorvanel/" QV_VERSION;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The "charset" parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    content_type.remove_prefix(at + 1);
    at = content_type.find(';');
    std::string_view param = trim(content_type.substr(0, at));
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || ascii_lower(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(trim(value));
  }
  return {};
}

// Servers that say Latin-1 or ASCII mean what browsers read them as: windows-1252, which
// agrees with Latin-1 except that 0x80-0x9F are printable characters (the euro sign...).
std::string converter_name(std::string charset) {
  static constexpr std::array kWindows1252Labels = {
      "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii", "cp819", "ibm819",
  };
  std::string lower = ascii_lower(charset);
  if (std::find(kWindows1252Labels.begin(), kWindows1252Labels.end(), lower) != kWindows1252Labels.end())
    return "windows-1252";
  return charset;
}

std::string decode_with(std::string_view bytes, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), cnv, status);
  ucnv_close(cnv);
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the transfer has seen of the responses so far.
struct Transfer {
  std::size_t max_body = kDefaultHttpResponseLimit;
  bool too_large = false;
  std::string body;
  long status = 0;
  bool location = false;
  bool final_headers = false;  // the headers of the response that is not followed further
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->max_body - std::min(t->max_body, t->body.size())) {
    t->too_large = true;
    return 0;  // a short count makes curl end the transfer
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, a redirect that is followed, or the final one).
    std::size_t blank = line.find(' ');
    t->status =
        blank == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    t->location = false;
    t->final_headers = false;
    t->body.clear();
  } else if (trim(line).empty()) {
    const bool interim = t->status >= 100 && t->status < 200;
    const bool followed = t->location && (t->status == 301 || t->status == 302 || t->status == 303 ||
                                          t->status == 307 || t->status == 308);
    t->final_headers = !interim && !followed;
  } else if (ascii_lower(line.substr(0, std::min<std::size_t>(line.size(), 9))) == "location:") {
    t->location = true;
  }
  return size * count;
}

HttpResult failure(std::string why) { return {0, std::move(why)}; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpMethod http_method_from_text(std::string_view text) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  if (upper == "POST") return HttpMethod::Post;
  if (upper == "PUT") return HttpMethod::Put;
  if (upper == "PATCH") return HttpMethod::Patch;
  if (upper == "DELETE") return HttpMethod::Delete;
  return HttpMethod::Get;
}

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Get: break;
  }
  return "GET";
}

std::string response_too_large_text(std::size_t limit) {
  return "Response body exceeds maximum size (limit is " + std::to_string(limit) + " bytes)";
}

std::string decode_body_text(std::string bytes, std::string_view content_type) {
  std::string charset = charset_of(content_type);
  const std::string lower = ascii_lower(charset);
  if ((charset.empty() || lower == "utf-8" || lower == "utf8") && simdjson::validate_utf8(bytes.data(), bytes.size()))
    return bytes;
  if (!charset.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    std::string name = converter_name(charset);
    // An unknown label reads as UTF-8, like a missing one.
    if (UConverter* probe = ucnv_open(name.c_str(), &status); U_SUCCESS(status)) {
      ucnv_close(probe);
      return decode_with(bytes, name.c_str());
    }
  }
  return decode_with(bytes, "UTF-8");
}

HttpResult send_http_request(const HttpRequest& request, const runtime::CancellationToken& stop,
                             const HttpLimits& limits) {
  if (stop.is_cancelled()) return failure("request cancelled: the script is stopping");
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failure("error sending request: the HTTP client could not be started");
  CURL* h = easy.get();

  Transfer transfer;
  transfer.max_body = limits.max_body;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only the web: no file:, ftp:, dict: ... addresses, neither asked for nor redirected to.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Timeouts must not use signals: the script thread is one of many.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Refused before the body comes when its announced length is already over the limit.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  // No "Expect: 100-continue" round trip; curl's form Content-Type is never sent.
  curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
  raw_headers = curl_slist_append(raw_headers, request.body ? "Content-Type: application/json" : "Content-Type:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const bool carries_payload =
      request.method == HttpMethod::Post || request.method == HttpMethod::Put || request.method == HttpMethod::Patch;
  if (request.body || carries_payload) {
    // A bodiless POST, PUT or PATCH still says "Content-Length: 0": some servers refuse it without.
    const std::string_view data = request.body ? std::string_view(*request.body) : std::string_view("");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.data());
  }
  // POST as such, so that a 301 or 302 turns it into a GET as browsers do; the others by name.
  if (request.method != HttpMethod::Post && (request.method != HttpMethod::Get || request.body))
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(http_method_name(request.method)).c_str());

  curl_multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  bool done = false;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), h);
      return failure(std::string("error sending request: ") + curl_multi_strerror(mc));
    }
    if (running == 0) break;
    if (stop.is_cancelled()) {
      curl_multi_remove_handle(multi.get(), h);
      return failure("request cancelled: the script is stopping");
    }
    curl_multi_poll(multi.get(), nullptr, 0, kStopCheckMs, nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
      result = msg->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  if (!done) return failure("error sending request: the transfer ended without a result");

  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) return failure(response_too_large_text(limits.max_body));
  if (result != CURLE_OK) {
    // The status line and headers came, the body did not: the status stands, the body is empty.
    if (transfer.final_headers) return {transfer.status, std::string()};
    std::string why = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result);
    return failure("error sending request: " + why);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  return {status, decode_body_text(std::move(transfer.body), content_type ? content_type : "")};
}

}  // namespace vornic::scripting::api
