// Build-time generator of the application context's data (see src/context/generated.h).
//
//   qv_context_gen --app app.json --permissions permissions.json --capability capability.json
//                  --servers servers.json --version 3.3.13 --dist <built interface> --name data
//                  --out <file.cpp>
//
// Reads the checked-in configuration and the built interface and writes one C++ source:
// the configuration as literals, the permission manifests and the resolved table of allowed
// commands, and the asset table. Every file of the interface is Brotli-compressed into a blob
// beside the source (identical blobs once) and pulled in by the assembler's .incbin, so the
// compiler never sees megabytes of array literals. Script hash sources are computed for every
// .js file and every inline script of every .html page. The origins of the interface's cloud
// servers (web/src/api/servers.json, the list the interface offers) join connect-src, so the
// window can reach every server the interface names and the two lists never differ. Files are rewritten only when their
// content changes, so an unchanged interface rebuilds nothing.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ------------------------------------------------------------------ small helpers

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str() == content) return;
  }
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

json read_json(const fs::path& p) {
  try {
    return json::parse(read_file(p));
  } catch (const json::exception& e) {
    fail(p.string() + ": " + e.what());
  }
}

// A C++ string literal of any bytes.
std::string lit(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string sv(std::string_view s) { return "std::string_view(" + lit(s) + ", " + std::to_string(s.size()) + ")"; }

// ------------------------------------------------------------------ SHA-256 and Base64

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string msg(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  msg += static_cast<char>(0x80);
  while (msg.size() % 64 != 56) msg += '\0';
  for (int i = 7; i >= 0; --i) msg += static_cast<char>((bits >> (i * 8)) & 0xff);
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t(std::uint8_t(msg[off + i * 4])) << 24) |
             (std::uint32_t(std::uint8_t(msg[off + i * 4 + 1])) << 16) |
             (std::uint32_t(std::uint8_t(msg[off + i * 4 + 2])) << 8) |
             std::uint32_t(std::uint8_t(msg[off + i * 4 + 3]));
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - j * 8));
  return out;
}

std::string base64(const std::uint8_t* p, std::size_t n) {
  static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (i + 1 < n ? std::uint32_t(p[i + 1]) << 8 : 0) |
                            (i + 2 < n ? std::uint32_t(p[i + 2]) : 0);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < n ? t[(v >> 6) & 63] : '=';
    out += i + 2 < n ? t[v & 63] : '=';
  }
  return out;
}

// 'sha256-<Base64 of the digest>': 53 characters.
std::string hash_source(std::string_view script) {
  const auto digest = sha256(script);
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

// ------------------------------------------------------------------ the interface's files

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string mime_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".ico", "image/x-icon"},     {".webp", "image/webp"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".webmanifest", "application/manifest+json"}};
  auto it = types.find(lower(p.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Carriage return plus line feed, and a lone carriage return, become a line feed.
std::string normalise_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The texts of the page's inline scripts (script elements with content and no src).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const char after = pos + 7 < low.size() ? low[pos + 7] : '\0';
    if (!(after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '/')) {
      pos += 7;
      continue;
    }
    // The start tag's end, outside quoted attribute values.
    std::size_t i = pos + 7;
    char quote = 0;
    for (; i < low.size(); ++i) {
      if (quote) {
        if (low[i] == quote) quote = 0;
      } else if (low[i] == '"' || low[i] == '\'') {
        quote = low[i];
      } else if (low[i] == '>') {
        break;
      }
    }
    if (i >= low.size()) break;
    const std::string tag = low.substr(pos, i - pos);
    bool has_src = false;
    for (std::size_t s = tag.find("src"); s != std::string::npos; s = tag.find("src", s + 3)) {
      const char before = tag[s - 1];
      std::size_t e = s + 3;
      while (e < tag.size() && (tag[e] == ' ' || tag[e] == '\t' || tag[e] == '\n')) ++e;
      if ((before == ' ' || before == '\t' || before == '\n') && (e >= tag.size() || tag[e] == '=' || tag[e] == ' '))
        has_src = true;
    }
    const std::size_t body = i + 1;
    const std::size_t end = low.find("</script", body);
    if (end == std::string::npos) break;
    if (!has_src && end > body) out.push_back(normalise_newlines(std::string_view(html).substr(body, end - body)));
    pos = end + 8;
  }
  return out;
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  // Quality 9 keeps a multi-megabyte bundle to seconds on a small machine.
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

// ------------------------------------------------------------------ permissions

std::string kebab(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

struct Manifest {
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> defaults;
};

struct Resolver {
  std::map<std::string, Manifest> manifests;  // by name
  std::set<std::string> keys;

  // "core:window:allow-close", "core:default", "dialog:default", "shell:allow-open".
  void expand(const std::string& permission, int depth = 0) {
    if (depth > 8) fail("permission sets nest too deep at " + permission);
    const auto colon = permission.rfind(':');
    if (colon == std::string::npos) fail("permission without a manifest: " + permission);
    const std::string manifest_name = permission.substr(0, colon);
    const std::string name = permission.substr(colon + 1);
    auto it = manifests.find(manifest_name);
    if (it == manifests.end()) fail("unknown manifest " + manifest_name + " in " + permission);
    const Manifest& m = it->second;
    if (name == "default") {
      for (const auto& member : m.defaults)
        expand(member.find(':') == std::string::npos ? manifest_name + ":" + member : member, depth + 1);
      return;
    }
    if (name.rfind("allow-", 0) != 0) fail("only allow- permissions are granted: " + permission);
    const std::string command = name.substr(6);
    for (const auto& c : m.commands)
      if (kebab(c) == command) {
        const std::string group = manifest_name.rfind("core:", 0) == 0 ? manifest_name.substr(5) : manifest_name;
        keys.insert("plugin:" + group + "|" + c);
        return;
      }
    fail("unknown permission " + permission);
  }
};

// ------------------------------------------------------------------ output

struct Options {
  fs::path app, permissions, capability, servers, dist, out;
  std::string version, name = "data";
  std::string pubkey;  // the build's update key; when set, in place of the configuration's
};

// "scheme://host[:port]" of an absolute http(s) address: what a CSP source names.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) fail("server url without a scheme: " + url);
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") fail("server url neither http nor https: " + url);
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  const std::string origin = url.substr(0, host_end);
  if (origin.size() == scheme_end + 3) fail("server url without a host: " + url);
  return origin;
}

// The origins of the servers file's "servers": [{"url": ...}, ...], in its order.
std::vector<std::string> server_origins(const json& servers) {
  std::vector<std::string> out;
  if (!servers.contains("servers") || !servers.at("servers").is_array()) fail("servers: a list under \"servers\"");
  for (const auto& s : servers.at("servers")) {
    if (!s.is_object() || !s.contains("url") || !s.at("url").is_string()) fail("servers: every entry needs a url text");
    out.push_back(origin_of(s.at("url").get<std::string>()));
  }
  return out;
}

std::string span_of(std::ostringstream& defs, const std::string& array_name, const std::vector<std::string>& items) {
  if (items.empty()) return "{}";
  defs << "constexpr std::string_view " << array_name << "[] = {";
  for (const auto& s : items) defs << "\n    " << sv(s) << ",";
  defs << "};\n";
  return "std::span<const std::string_view>(" + array_name + ")";
}

std::vector<std::string> strings(const json& j, const char* what) {
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) fail(std::string(what) + " must be a list of texts");
  for (const auto& s : j) {
    if (!s.is_string()) fail(std::string(what) + " must be a list of texts");
    out.push_back(s.get<std::string>());
  }
  return out;
}

std::string num(const json& j, const char* key, double fallback) {
  auto it = j.find(key);
  if (it == j.end()) return std::to_string(fallback);
  if (!it->is_number()) fail(std::string("window.") + key + " must be a number");
  return std::to_string(it->get<double>());
}

std::string flag(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback ? "true" : "false";
  if (!it->is_boolean()) fail(std::string("window.") + key + " must be true or false");
  return it->get<bool>() ? "true" : "false";
}

std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return "";
  if (!it->is_string()) fail(std::string(key) + " must be a text");
  return it->get<std::string>();
}

int generate(const Options& o) {
  const json app = read_json(o.app);
  const json perms = read_json(o.permissions);
  const json cap = read_json(o.capability);
  std::ostringstream defs;  // arrays, before the data record
  std::ostringstream asm_blobs;
  const std::string prefix = "k_" + o.name + "_";

  // --- permissions
  Resolver resolver;
  std::vector<Manifest> ordered;
  for (const auto& m : perms.at("manifests")) {
    Manifest man{m.at("name").get<std::string>(), strings(m.at("commands"), "commands"),
                 strings(m.at("default"), "default")};
    ordered.push_back(man);
    resolver.manifests[man.name] = man;
  }
  for (const auto& p : strings(cap.at("permissions"), "permissions")) resolver.expand(p);
  std::string manifests_init;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const Manifest& m = ordered[i];
    std::vector<std::string> allow_names;
    for (std::size_t c = 0; c < m.commands.size(); ++c) {
      const std::string cmd = prefix + "m" + std::to_string(i) + "_c" + std::to_string(c);
      defs << "constexpr std::string_view " << cmd << "[] = {" << sv(m.commands[c]) << "};\n";
    }
    defs << "constexpr shell::PermissionInfo " << prefix << "m" << i << "_perms[] = {";
    if (m.commands.empty()) defs << "{}";
    for (std::size_t c = 0; c < m.commands.size(); ++c) {
      const std::string cmd = prefix + "m" + std::to_string(i) + "_c" + std::to_string(c);
      defs << "\n    {" << sv("allow-" + kebab(m.commands[c])) << ", " << cmd << ", {}},";
      defs << "\n    {" << sv("deny-" + kebab(m.commands[c])) << ", {}, " << cmd << "},";
    }
    defs << "};\n";
    const std::string defaults = span_of(defs, prefix + "m" + std::to_string(i) + "_default", m.defaults);
    const std::string perms_span =
        m.commands.empty() ? "{}"
                           : "std::span<const shell::PermissionInfo>(" + prefix + "m" + std::to_string(i) + "_perms)";
    manifests_init += "\n    {" + sv(m.name) + ", " + perms_span + ", " + defaults + "},";
  }
  defs << "constexpr shell::PermissionManifest " << prefix << "manifests[] = {" << manifests_init << "};\n";
  const std::string allowed = span_of(defs, prefix + "allowed", {resolver.keys.begin(), resolver.keys.end()});
  const std::string cap_windows = span_of(defs, prefix + "cap_windows", strings(cap.at("windows"), "windows"));

  // --- configuration
  const json& window = app.at("window");
  std::string background = "false, {0, 0, 0, 255}";
  if (auto bg = window.find("backgroundColor"); bg != window.end()) {
    if (!bg->is_array() || bg->size() != 4) fail("window.backgroundColor must be [r, g, b, a]");
    background = "true, {";
    for (const auto& c : *bg) {
      if (!c.is_number_integer() || c.get<int>() < 0 || c.get<int>() > 255) fail("window.backgroundColor: 0 to 255");
      background += std::to_string(c.get<int>()) + ", ";
    }
    background += "}";
  }
  const std::vector<std::string> origins = server_origins(read_json(o.servers));
  std::string csp_init;
  int d = 0;
  for (const auto& directive : app.at("security").at("csp")) {
    if (!directive.is_array() || directive.size() != 2 || !directive[0].is_string())
      fail("security.csp: [name, [sources]]");
    std::vector<std::string> list = strings(directive[1], "sources");
    if (directive[0] == "connect-src")
      for (const auto& origin : origins)
        if (std::find(list.begin(), list.end(), origin) == list.end()) list.push_back(origin);
    const std::string sources = span_of(defs, prefix + "csp" + std::to_string(d++), list);
    csp_init += "\n    {" + sv(directive[0].get<std::string>()) + ", " + sources + "},";
  }
  defs << "constexpr generated::Directive " << prefix << "csp[] = {" << csp_init << "};\n";
  const std::string exclusions =
      span_of(defs, prefix + "csp_exclusions",
              strings(app.at("security").value("dangerousDisableAssetCspModification", json::array()), "exclusions"));
  const std::string icons = span_of(defs, prefix + "icons", strings(app.value("icons", json::array()), "icons"));
  const json updater = app.value("updater", json::object());
  const std::string endpoints =
      span_of(defs, prefix + "endpoints", strings(updater.value("endpoints", json::array()), "endpoints"));
  const std::string install_mode = updater.contains("windows") ? text(updater.at("windows"), "installMode") : "";

  // --- assets
  std::vector<fs::path> files;
  if (!fs::is_directory(o.dist)) fail("no built interface at " + o.dist.string());
  for (const auto& e : fs::recursive_directory_iterator(o.dist))
    // Hidden files (.gitattributes and the like) are no part of the interface.
    if (e.is_regular_file() && e.path().filename().string().front() != '.') files.push_back(e.path());
  std::vector<std::pair<std::string, fs::path>> keyed;
  for (const auto& f : files) keyed.emplace_back("/" + fs::relative(f, o.dist).generic_string(), f);
  std::sort(keyed.begin(), keyed.end());
  std::map<std::string, std::size_t> blob_index;  // compressed bytes -> blob
  std::vector<std::size_t> blob_sizes;
  std::vector<std::string> blob_digests;
  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  std::string entries_init;
  const fs::path blob_dir = o.out.parent_path() / (o.out.stem().string() + "_blobs");
  for (const auto& [key, path] : keyed) {
    const std::string bytes = read_file(path);
    const std::string ext = lower(path.extension().string());
    if (ext == ".js" || ext == ".mjs") global_hashes.push_back(hash_source(bytes));
    if (ext == ".html" || ext == ".htm") {
      std::vector<std::string> sources;
      for (const auto& s : inline_scripts(bytes)) sources.push_back(hash_source(s));
      if (!sources.empty()) page_hashes.emplace_back(key, std::move(sources));
    }
    std::string compressed = brotli(bytes);
    auto [it, fresh] = blob_index.emplace(std::move(compressed), blob_sizes.size());
    const std::size_t index = it->second;
    if (fresh) {
      blob_sizes.push_back(it->first.size());
      blob_digests.push_back(hash_source(it->first));
      write_if_changed(blob_dir / (std::to_string(index) + ".br"), it->first);
    }
    entries_init += "\n    {" + sv(key) + ", " + sv(mime_type(path)) + ", std::span<const std::uint8_t>(qv_" + o.name +
                    "_blob" + std::to_string(index) + ", " + std::to_string(blob_sizes[index]) + "), true},";
  }
  for (std::size_t i = 0; i < blob_sizes.size(); ++i) {
    const fs::path blob = fs::absolute(blob_dir / (std::to_string(i) + ".br"));
    const std::string sym = "qv_" + o.name + "_blob" + std::to_string(i);
    // The digest in the source makes a changed blob recompile this file.
    asm_blobs << "// blob " << i << ": " << blob_sizes[i] << " bytes, " << blob_digests[i] << "\n"
              << "__asm__("
              << lit(".pushsection .rodata." + sym + ",\"a\",@progbits\n.balign 16\n.globl " + sym + "\n.hidden " +
                     sym + "\n" + sym + ":\n.incbin \"" + blob.string() + "\"\n.byte 0\n.popsection\n")
              << ");\n"
              << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " << sym << "[];\n";
  }
  const std::string globals = span_of(defs, prefix + "global_hashes", global_hashes);
  std::string pages_init;
  for (std::size_t i = 0; i < page_hashes.size(); ++i)
    pages_init += "\n    {" + sv(page_hashes[i].first) + ", " +
                  span_of(defs, prefix + "page" + std::to_string(i), page_hashes[i].second) + "},";
  if (!keyed.empty()) defs << "const shell::Asset " << prefix << "assets[] = {" << entries_init << "};\n";
  if (!page_hashes.empty()) defs << "constexpr shell::PageHashes " << prefix << "pages[] = {" << pages_init << "};\n";

  std::ostringstream src;
  src << "// Generated by tools/context_gen from src/context/config and " << o.dist.generic_string()
      << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n#include \"context/generated.h\"\n\n"
      << asm_blobs.str() << "\nnamespace vornic::context {\nnamespace {\n\n"
      << defs.str() << "\n}  // namespace\n\n"
      << "namespace generated {\nconst Data& " << o.name << "();\n}  // namespace generated\n\n"
      << "const generated::Data& generated::" << o.name << "() {\n"
      << "  static const generated::Data d{\n"
      << "      " << sv(text(app, "productName")) << ",\n"
      << "      " << sv(o.version) << ",\n"
      << "      " << sv(text(app, "identifier")) << ",\n"
      << "      " << sv(text(app, "description")) << ",\n"
      << "      " << sv(text(app, "authors")) << ",\n"
      << "      " << sv(text(app, "packageName")) << ",\n"
      << "      " << sv(text(app, "devUrl")) << ",\n"
      << "      " << sv(text(app, "frontendDist")) << ",\n"
      << "      " << icons << ",\n"
      << "      {" << sv(text(window, "label")) << ", " << sv(text(window, "title")) << ", " << sv(text(window, "url"))
      << ", " << num(window, "width", 800) << ", " << num(window, "height", 600) << ", " << num(window, "minWidth", -1)
      << ", " << num(window, "minHeight", -1) << ", " << num(window, "maxWidth", -1) << ", "
      << num(window, "maxHeight", -1) << ", " << flag(window, "resizable", true) << ", "
      << flag(window, "maximizable", true) << ", " << flag(window, "minimizable", true) << ", "
      << flag(window, "closable", true) << ", " << flag(window, "center", false) << ", " << flag(window, "focus", true)
      << ", " << flag(window, "maximized", false) << ", " << flag(window, "visible", true) << ", "
      << flag(window, "decorations", true) << ", " << background << "},\n"
      << "      " << prefix << "csp,\n"
      << "      " << exclusions << ",\n"
      << "      " << endpoints << ",\n"
      << "      " << sv(o.pubkey.empty() ? text(updater, "pubkey") : o.pubkey) << ",\n"
      << "      " << sv(install_mode) << ",\n"
      << "      " << prefix << "manifests,\n"
      << "      " << allowed << ",\n"
      << "      " << cap_windows << ",\n"
      << "      " << (cap.value("local", true) ? "true" : "false") << ",\n"
      << "      " << (keyed.empty() ? std::string("{}") : "std::span<const shell::Asset>(" + prefix + "assets)")
      << ",\n"
      << "      " << globals << ",\n"
      << "      "
      << (page_hashes.empty() ? std::string("{}") : "std::span<const shell::PageHashes>(" + prefix + "pages)")
      << "};\n  return d;\n}\n\n}  // namespace vornic::context\n";
  write_if_changed(o.out, src.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--app")
      o.app = value;
    else if (flag == "--permissions")
      o.permissions = value;
    else if (flag == "--capability")
      o.capability = value;
    else if (flag == "--servers")
      o.servers = value;
    else if (flag == "--dist")
      o.dist = value;
    else if (flag == "--out")
      o.out = value;
    else if (flag == "--version")
      o.version = value;
    else if (flag == "--name")
      o.name = value;
    else if (flag == "--pubkey")
      o.pubkey = value;
    else {
      std::fprintf(stderr, "qv_context_gen: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (o.app.empty() || o.permissions.empty() || o.capability.empty() || o.servers.empty() || o.dist.empty() ||
      o.out.empty() || o.version.empty()) {
    std::fprintf(
        stderr,
        "usage: qv_context_gen --app F --permissions F --capability F --servers F --version V --dist D --out F "
        "[--name N] [--pubkey BASE64]\n");
    return 2;
  }
  try {
    return generate(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_context_gen: %s\n", e.what());
    return 1;
  }
}
