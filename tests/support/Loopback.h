// The texts by which tests name their loopback peers.
#pragma once

#include <cstdint>
#include <string>

namespace hostrix::test {

// "<address>:<port>", an IPv6 address in brackets ("[::1]:8080").
std::string HostPort(const std::string& address, std::uint16_t port);
// "127.0.0.1:<port>" and `path`.
std::string LoopbackHost(std::uint16_t port, const std::string& path = "");
// "http://127.0.0.1:<port>" and `path`.
std::string LoopbackUrl(std::uint16_t port, const std::string& path = "/");

} // namespace hostrix::test
