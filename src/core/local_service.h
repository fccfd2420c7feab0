// Whether a service on this machine that the interface is about to talk to is the user's own.
// Anyone on the machine can listen on a loopback port while our service is down; what answers
// there would be sent the sign-in token and would choose which scripts the interface starts.
// The kernel knows the owner of each listening socket (/proc/net/tcp and tcp6), so a loopback
// service is trusted only when every socket that could take the connection is this user's, as
// the single-instance slot checks the user of its peer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::core {

// The host and port of an http or https address. The host is kept as written, lower-cased,
// without the brackets of an IPv6 literal; a missing port is the scheme's.
struct ServiceEndpoint {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<ServiceEndpoint> parse_service_url(std::string_view url);

// A socket address on this machine: 4 bytes (IPv4) or 16 (IPv6), in network order.
using IpAddress = std::vector<std::uint8_t>;

// The addresses a connection to `host` goes to when `host` names this machine's loopback
// ("localhost", 127.0.0.0/8, ::1, ::ffff:127.x.y.z); empty for any other host.
std::vector<IpAddress> loopback_addresses(std::string_view host);

struct ListenerOwners {
  std::vector<std::uint32_t> uids;  // one entry per listening socket that could take it
};

// The owners of the listening sockets, in one socket table (the text of /proc/net/tcp when
// `ipv6` is false, of /proc/net/tcp6 when true), that a connection to one of `targets` on
// `port` could reach: bound to that address, to the family's wildcard, or (IPv6 sockets) to
// the IPv4-mapped form of either. Lines that cannot be read are passed over.
ListenerOwners listener_owners(std::string_view table, bool ipv6, const std::vector<IpAddress>& targets,
                               std::uint16_t port);

// The verdict on a loopback service from the two tables: fails with the text the user sees
// when a listener belongs to another user than `uid`. No listener at all is no refusal: the
// connection then simply fails, and nothing is sent.
Status check_listeners(std::string_view tcp, std::string_view tcp6, const ServiceEndpoint& endpoint,
                       const std::vector<IpAddress>& targets, std::uint32_t uid);

// For the address `url`: succeeds for a service that is not on this machine (its TLS is its
// check) and for a loopback one of this user's; fails with the reason otherwise, and for an
// address that cannot be read. Reads the kernel's socket tables.
Status check_local_service(std::string_view url);

}  // namespace vornic::core
