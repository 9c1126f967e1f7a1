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

const std::vector<std::string>* TIdAddressMap::Find(const std::string& AHost, int APort) const
{
    const auto found = entries_.find(Key(AHost, APort));
    return found == entries_.end() ? nullptr : &found->second;
}

} // namespace hostrix
