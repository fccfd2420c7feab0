#include "shell/gtk/asset_server.h"

#include <brotli/decode.h>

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
  std::vector<std::string> hashes;
  for (const auto& h : table.csp_hashes)
    if (h.page == page) hashes.push_back(h.source);
  auto directives = split_directives(security.csp);
  if (!hashes.empty()) {
    std::string extra;
    for (const auto& h : hashes) extra += " " + h;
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

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return err("cannot create a Brotli decoder");
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return err("the asset is not a whole Brotli stream");
  return out;
}

AssetReply serve_asset(const AssetTable& table, const SecurityConfig& security, std::string_view request_path) {
  const std::string path = asset_path(request_path);
  if (path.empty()) return not_found();
  const Asset* asset = table.get(path);
  if (asset == nullptr) return not_found();
  AssetReply r;
  r.content_type = asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type;
  if (asset->brotli) {
    auto body = brotli_decompress(asset->bytes);
    if (!body) {
      r.status = 500;
      r.content_type = "text/plain";
      r.body = body.error();
      return r;
    }
    r.body = std::move(*body);
  } else {
    r.body.assign(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  }
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (is_html(r.content_type))
    if (auto policy = page_policy(security, table, path); !policy.empty())
      r.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return r;
}

}  // namespace vornic::shell::gtk
