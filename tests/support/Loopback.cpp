#include "support/Loopback.h"

namespace hostrix::test {

std::string HostPort(const std::string& address, std::uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string LoopbackHost(std::uint16_t port, const std::string& path)
{
    return HostPort("127.0.0.1", port) + path;
}

std::string LoopbackUrl(std::uint16_t port, const std::string& path)
{
    return "http://" + LoopbackHost(port, path);
}

} // namespace hostrix::test
