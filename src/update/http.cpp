#include "update/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vornic::update {

namespace {

struct Sink {
  std::vector<std::uint8_t> data;
  int fd = -1;  // written here instead of `data` when set
  std::uint64_t received = 0;
  std::size_t max = 0;
  bool too_big = false;
  int write_error = 0;
  CURL* curl = nullptr;
  const Progress* progress = nullptr;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->max && sink->received + len > sink->max) {
    sink->too_big = true;
    return 0;  // ends the transfer
  }
  if (sink->fd >= 0) {
    for (std::size_t done = 0; done < len;) {
      const ssize_t w = ::write(sink->fd, ptr + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        sink->write_error = w < 0 ? errno : ENOSPC;
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
  } else {
    sink->data.insert(sink->data.end(), ptr, ptr + len);
  }
  sink->received += len;
  if (sink->progress && *sink->progress) {
    curl_off_t total = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*sink->progress)(len, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  }
  return len;
}

}  // namespace

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme;
  for (std::size_t i = 0; i < 8; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  return scheme == "https://";
}

namespace {

Status fetch(const std::string& url, const HttpOptions& options, Sink& sink) {
  if (!is_https(url)) return err("only https addresses are fetched: " + url);
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return err("the HTTP library could not start");
  CURL* curl = curl_easy_init();
  if (!curl) return err("the HTTP library could not start");
  sink.max = options.max_bytes;
  sink.curl = curl;
  curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  if (options.timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_s);
  // A stalled line ends the transfer instead of hanging the update for ever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (sink.too_big) return err(fmt::format("the answer of {} is larger than {} bytes", url, options.max_bytes));
  if (sink.write_error != 0)
    return err(fmt::format("the answer of {} cannot be written: {}", url, std::strerror(sink.write_error)));
  if (code == CURLE_PARTIAL_FILE)
    return err(fmt::format("the answer of {} was cut short ({} of {} bytes)", url, sink.received, length));
  if (code != CURLE_OK) return err(fmt::format("the request to {} failed: {}", url, curl_easy_strerror(code)));
  if (status < 200 || status > 299) return err(fmt::format("the request to {} answered status {}", url, status));
  if (length >= 0 && static_cast<std::uint64_t>(length) != sink.received)
    return err(fmt::format("the answer of {} was cut short ({} of {} bytes)", url, sink.received, length));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> https_get(const std::string& url, const HttpOptions& options,
                                            const Progress& progress) {
  Sink sink;
  sink.progress = &progress;
  if (auto ok = fetch(url, options, sink); !ok) return err(ok.error());
  return std::move(sink.data);
}

Result<std::uint64_t> https_get_to_file(const std::string& url, const HttpOptions& options, int fd,
                                        const Progress& progress) {
  Sink sink;
  sink.fd = fd;
  sink.progress = &progress;
  if (auto ok = fetch(url, options, sink); !ok) return err(ok.error());
  return sink.received;
}

}  // namespace vornic::update
