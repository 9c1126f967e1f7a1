/// @file
/// Addresses given for host:port pairs, consulted before any resolver: a client connects to
/// them in place of the host's own addresses, while everything above the connection (the
/// Host header, TLS names) still uses the host.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hostrix {

class TIdAddressMap
{
public:
    /// Sets the addresses of `AHost`:`APort`, replacing earlier ones; an empty list removes the
    /// pair. Each address is dotted or IPv6 (brackets allowed, kept without them); any other
    /// text raises EIdException "Not an IP address: %s" and changes nothing. Host names
    /// compare without regard to case; an IPv6 host may have brackets or not.
    void Add(const std::string& AHost, int APort, const std::vector<std::string>& AAddresses);
    /// The addresses of `AHost`:`APort` in the order given, or null when none were given.
    const std::vector<std::string>* Find(const std::string& AHost, int APort) const;
    void Clear() { entries_.clear(); }
    bool Empty() const { return entries_.empty(); }

private:
    static std::string Key(const std::string& AHost, int APort);

    std::map<std::string, std::vector<std::string>> entries_;
};

} // namespace hostrix
