// HTTPS requests of the updater: certificates and host names always verified, no other
// scheme, redirects only to HTTPS, and a cap on what is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vornic::update {

struct HttpOptions {
  std::string ca_file;  // extra trust anchors (tests); empty: the system's
  std::string accept;   // the Accept header; empty: none
  std::size_t max_bytes = 0;
  long connect_timeout_s = 30;
  long timeout_s = 0;  // 0: none (a large package on a slow line)
  std::string user_agent = "quorvanel-updater";
};

// (bytes received so far in this call's chunk, total length when the server said it)
using Progress = std::function<void(std::uint64_t chunk, std::uint64_t total)>;

// True for an address whose scheme is https (any case).
bool is_https(const std::string& url);

// Reads the whole answer of a GET. A status other than 2xx, a transfer cut short or an answer
// longer than `max_bytes` fails.
Result<std::vector<std::uint8_t>> https_get(const std::string& url, const HttpOptions& options,
                                            const Progress& progress = {});

// The same GET written to the open file `fd` as it arrives, so no answer is held whole in
// memory; the number of bytes written. What was written stays on a failure.
Result<std::uint64_t> https_get_to_file(const std::string& url, const HttpOptions& options, int fd,
                                        const Progress& progress = {});

}  // namespace vornic::update
