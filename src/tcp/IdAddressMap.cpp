#include "tcp/IdAddressMap.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "socket/IdStack.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace hostrix {

namespace {

// The address without brackets when it is one, else empty.
std::string NumericAddress(const std::string& AText)
{
    const std::string bare = TIdStack::WithoutBrackets(AText);
    in_addr v4{};
    if (bare == AText && ::inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        return bare;
    }
    return TIdStack::IsIPv6Address(bare) ? bare : std::string();
}

bool AllDigits(const std::string& AText)
{
    return !AText.empty() && AText.size() <= 5 &&
           std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string TIdAddressMap::Key(const std::string& AHost, int APort)
{
    return LowerCase(TIdStack::WithoutBrackets(AHost)) + ":" + std::to_string(APort);
}

void TIdAddressMap::Add(const std::string& AHost, int APort,
                        const std::vector<std::string>& AAddresses)
{
    std::vector<std::string> addresses;
    addresses.reserve(AAddresses.size());
    for (const std::string& text : AAddresses) {
        const std::string address = NumericAddress(text);
        if (address.empty()) {
            throw EIdException(RSNotAnIPAddress, {text});
        }
        addresses.push_back(address);
    }
    if (addresses.empty()) {
        entries_.erase(Key(AHost, APort));
    } else {
        entries_[Key(AHost, APort)] = std::move(addresses);
    }
}

bool TIdAddressMap::AddEntry(const std::string& AText)
{
    std::string host;
    std::size_t at = 0;
    if (!AText.empty() && AText.front() == '[') {
        const std::size_t close = AText.find(']');
        if (close == std::string::npos || close + 1 >= AText.size() || AText[close + 1] != ':') {
            return false;
        }
        host = AText.substr(0, close + 1);
        at = close + 2;
    } else {
        const std::size_t colon = AText.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        host = AText.substr(0, colon);
        at = colon + 1;
    }
    const std::size_t portEnd = AText.find(':', at);
    if (host.empty() || TIdStack::WithoutBrackets(host).empty() || portEnd == std::string::npos) {
        return false;
    }
    const std::string portText = AText.substr(at, portEnd - at);
    if (!AllDigits(portText)) {
        return false;
    }
    const int port = std::stoi(portText);
    if (port < 1 || port > 65535) {
        return false;
    }
    std::vector<std::string> addresses;
    std::string rest = AText.substr(portEnd + 1);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string address = NumericAddress(rest.substr(0, comma));
        if (address.empty()) {
            return false;
        }
        addresses.push_back(address);
        if (comma == std::string::npos) {
            break;
        }
        rest.erase(0, comma + 1);
    }
    Add(host, port, addresses);
    return true;
}

const std::vector<std::string>* TIdAddressMap::Find(const std::string& AHost, int APort) const
{
    const auto found = entries_.find(Key(AHost, APort));
    return found == entries_.end() ? nullptr : &found->second;
}

} // namespace hostrix
