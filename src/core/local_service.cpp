#include "core/local_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vornic::core {

namespace {

// The state column's value for a listening socket.
constexpr std::string_view kListen = "0A";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a fixed-width hex field.
std::optional<std::uint32_t> parse_hex32(std::string_view hex) {
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : hex) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<IpAddress> parse_ip(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    IpAddress out(4);
    std::memcpy(out.data(), &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    IpAddress out(16);
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

IpAddress mapped(const IpAddress& v4) {
  IpAddress out(16, 0);
  out[10] = out[11] = 0xFF;
  std::copy(v4.begin(), v4.end(), out.begin() + 12);
  return out;
}

// The table prints each 32-bit word of an address as the hex of its value in the kernel's
// own byte order; read back the same way, its bytes are the address in network order.
std::optional<IpAddress> table_address(std::string_view hex, bool ipv6) {
  const std::size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  IpAddress out(words * 4);
  for (std::size_t w = 0; w < words; ++w) {
    const auto value = parse_hex32(hex.substr(w * 8, 8));
    if (!value) return std::nullopt;
    std::memcpy(out.data() + w * 4, &*value, 4);
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::string> read_table(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string endpoint_text(const ServiceEndpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", endpoint.host, endpoint.port) : fmt::format("{}:{}", endpoint.host, endpoint.port);
}

}  // namespace

std::optional<ServiceEndpoint> parse_service_url(std::string_view url) {
  std::uint16_t port = 0;
  const std::string text = lower(url);
  std::string_view rest(text);
  if (rest.starts_with("http://")) {
    port = 80;
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    port = 443;
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;  // no user part in a service address
  ServiceEndpoint out;
  std::string_view port_text;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (!port_text.empty()) {
    auto value = parse_decimal(port_text);
    if (!value || *value == 0 || *value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(*value);
  }
  // An absolute name's final dot names the same host.
  if (out.host.ends_with('.')) out.host.pop_back();
  out.port = port;
  return out;
}

std::vector<IpAddress> loopback_addresses(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return {*parse_ip("127.0.0.1"), *parse_ip("::1")};
  auto ip = parse_ip(std::string(host));
  if (!ip) return {};
  if (ip->size() == 4) return (*ip)[0] == 127 ? std::vector<IpAddress>{*ip} : std::vector<IpAddress>{};
  if (*ip == *parse_ip("::1")) return {*ip};
  const IpAddress prefix = mapped({0, 0, 0, 0});
  if (std::equal(prefix.begin(), prefix.begin() + 12, ip->begin()) && (*ip)[12] == 127) return {*ip};
  return {};
}

ListenerOwners listener_owners(std::string_view table, bool ipv6, const std::vector<IpAddress>& targets,
                               std::uint16_t port) {
  // What a socket of this table may be bound to and still take the connection.
  std::vector<IpAddress> reach;
  for (const IpAddress& t : targets) {
    if (!ipv6 && t.size() == 4) reach.push_back(t);
    if (ipv6 && t.size() == 16) reach.push_back(t);
    if (ipv6 && t.size() == 4) reach.push_back(mapped(t));
    if (ipv6 && t.size() == 16 && t[10] == 0xFF && t[11] == 0xFF) reach.push_back(IpAddress(t.begin() + 12, t.end()));
  }
  if (ipv6) {
    reach.push_back(IpAddress(16, 0));
    reach.push_back(mapped({0, 0, 0, 0}));
  } else {
    reach.push_back(IpAddress(4, 0));
  }

  ListenerOwners out;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const auto cols = fields(table.substr(start, end - start));
    start = end + 1;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...; the heading line fails
    // the reads below.
    if (cols.size() < 8 || cols[3] != kListen) continue;
    const auto colon = cols[1].find(':');
    if (colon == std::string_view::npos) continue;
    auto address = table_address(cols[1].substr(0, colon), ipv6);
    const std::string_view port_hex = cols[1].substr(colon + 1);
    const auto bound_port = port_hex.size() == 4 ? parse_hex32(port_hex) : std::nullopt;
    const auto uid = parse_decimal(cols[7]);
    if (!address || !bound_port || !uid || *bound_port != port) continue;
    if (std::find(reach.begin(), reach.end(), *address) == reach.end()) continue;
    out.uids.push_back(*uid);
  }
  return out;
}

Status check_listeners(std::string_view tcp, std::string_view tcp6, const ServiceEndpoint& endpoint,
                       const std::vector<IpAddress>& targets, std::uint32_t uid) {
  std::vector<std::uint32_t> owners = listener_owners(tcp, false, targets, endpoint.port).uids;
  for (std::uint32_t other : listener_owners(tcp6, true, targets, endpoint.port).uids) owners.push_back(other);
  for (std::uint32_t owner : owners)
    if (owner != uid)
      return err(
          fmt::format("The service at {} belongs to another user of this computer (uid {}); Quorvanel does "
                      "not connect to it or send it your sign-in",
                      endpoint_text(endpoint), owner));
  return {};
}

Status check_local_service(std::string_view url) {
  auto endpoint = parse_service_url(url);
  if (!endpoint) return err(fmt::format("not a service address: {}", url));
  const std::vector<IpAddress> targets = loopback_addresses(endpoint->host);
  if (targets.empty()) return {};
  // Without the IPv4 table nobody can be vouched for; a kernel without IPv6 has no tcp6.
  const auto tcp = read_table("/proc/net/tcp");
  if (!tcp)
    return err(fmt::format("Cannot tell who runs the service at {}: the system's socket table cannot be read",
                           endpoint_text(*endpoint)));
  return check_listeners(*tcp, read_table("/proc/net/tcp6").value_or(""), *endpoint, targets, ::getuid());
}

}  // namespace vornic::core
