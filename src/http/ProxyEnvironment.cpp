#include "http/ProxyEnvironment.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdURI.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace hostrix {

namespace {

constexpr int DefaultProxyPort = 1080;

// An address of either family, as bytes in network order.
struct TAddress
{
    int Family = 0; // AF_INET, AF_INET6, or 0 for none
    std::array<std::uint8_t, 16> Bytes{};
    int Bits() const { return Family == AF_INET ? 32 : 128; }
};

// The address of `AText`: a dotted IPv4 address, or an IPv6 literal with or without brackets.
TAddress AddressOf(const std::string& AText)
{
    TAddress address;
    std::string text = AText;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    } else if (::inet_pton(AF_INET, text.c_str(), address.Bytes.data()) == 1) {
        address.Family = AF_INET;
        return address;
    }
    if (text.find(':') != std::string::npos &&
        ::inet_pton(AF_INET6, text.c_str(), address.Bytes.data()) == 1) {
        address.Family = AF_INET6;
    }
    return address;
}

// Whether `AHost` lies in the block `AEntry` ("ADDRESS" or "ADDRESS/BITS", IPv6 addresses with
// or without brackets).
bool InBlock(const TAddress& AHost, const std::string& AEntry)
{
    std::string address = AEntry;
    int bits = AHost.Bits();
    if (const std::size_t slash = AEntry.find('/'); slash != std::string::npos) {
        const std::string digits = AEntry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        bits = std::stoi(digits);
        address = AEntry.substr(0, slash);
    }
    const TAddress block = AddressOf(address);
    if (block.Family != AHost.Family || bits > AHost.Bits()) {
        return false;
    }
    const int whole = bits / 8;
    if (!std::equal(AHost.Bytes.begin(), AHost.Bytes.begin() + whole, block.Bytes.begin())) {
        return false;
    }
    const int rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (AHost.Bytes[whole] & mask) == (block.Bytes[whole] & mask);
}

// Whether the host name `AName` is `ADomain` or lies below it.
bool InDomain(std::string AName, std::string ADomain)
{
    while (!AName.empty() && AName.back() == '.') {
        AName.pop_back();
    }
    while (!ADomain.empty() && ADomain.back() == '.') {
        ADomain.pop_back();
    }
    if (!ADomain.empty() && ADomain.front() == '.') {
        ADomain.erase(0, 1);
    }
    if (ADomain.empty() || AName.size() < ADomain.size()) {
        return false;
    }
    AName = LowerCase(AName);
    ADomain = LowerCase(ADomain);
    if (AName.size() == ADomain.size()) {
        return AName == ADomain;
    }
    return AName.compare(AName.size() - ADomain.size(), ADomain.size(), ADomain) == 0 &&
           AName[AName.size() - ADomain.size() - 1] == '.';
}

} // namespace

std::string TProxyServer::Shown() const
{
    const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return Scheme + "://" + host + ":" + std::to_string(Port);
}

std::string ParseProxyUrl(const std::string& AText, TProxyServer& AServer)
{
    if (Trim(AText).empty()) {
        return "empty proxy URL";
    }
    struct TSchemeKind
    {
        const char* Scheme;
        TProxyKind Kind;
    };
    // socks5 in curl resolves on this side; the SOCKS 5 client hands every name to the proxy,
    // which is socks5h: both mean the same here.
    static constexpr TSchemeKind kinds[] = {{"http", pkHttp},
                                            {"socks4", pkSocks4},
                                            {"socks4a", pkSocks4A},
                                            {"socks5", pkSocks5},
                                            {"socks5h", pkSocks5}};
    TIdHostTextRules rules;
    rules.Schemes.clear();
    for (const TSchemeKind& kind : kinds) {
        rules.Schemes.emplace_back(kind.Scheme);
    }
    // Whatever follows the authority is no part of a proxy's address.
    const std::string text = Trim(AText);
    const std::size_t scheme = text.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    TIdURI uri;
    try {
        uri = ParseHostText(text.substr(0, text.find_first_of("/?#", authority)), rules);
    } catch (const EIdInvalidHost& e) {
        return "invalid proxy: " + e.Message();
    }
    TProxyServer server;
    server.Scheme = uri.Protocol;
    server.Kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const TSchemeKind& k) {
                      return server.Scheme == k.Scheme;
                  })->Kind;
    if (uri.UrlText.find('@') != std::string::npos) {
        if (!PercentDecode(uri.Username, server.Username) ||
            !PercentDecode(uri.Password, server.Password)) {
            return "bad percent-encoding in the proxy's credentials";
        }
        server.HasUser = true;
    }
    server.Host = uri.Host;
    if (server.Host.size() >= 2 && server.Host.front() == '[') {
        server.Host = server.Host.substr(1, server.Host.size() - 2);
    }
    server.Port = uri.Port.empty() ? DefaultProxyPort : std::stoi(uri.Port);
    AServer = std::move(server);
    return {};
}

bool NoProxyMatches(const std::string& AHost, const std::string& AList)
{
    const std::string list = Trim(AList);
    if (list == "*") {
        return true;
    }
    const TAddress address = AddressOf(AHost);
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end =
            std::find_if(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(),
                         [](char c) { return c == ',' || IsBlank(c); }) -
            list.begin();
        const std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (address.Family != 0 ? InBlock(address, entry) : InDomain(AHost, entry)) {
            return true;
        }
    }
    return false;
}

std::string TProxyChoice::ReadVariable(std::initializer_list<const char*> ANames,
                                       const TEnvironmentLookup& AGetEnv, TCandidate& AInto)
{
    for (const char* name : ANames) {
        const char* value = AGetEnv(name);
        // As curl reads them, an empty variable is one that is not set.
        if (value == nullptr || *value == '\0') {
            continue;
        }
        if (Trim(value).empty()) {
            return {};
        }
        const std::string fault = ParseProxyUrl(value, AInto.Server);
        if (!fault.empty()) {
            return std::string(name) + ": " + fault;
        }
        AInto.Name = name;
        return {};
    }
    return {};
}

std::string TProxyChoice::Configure(const TProxyServer& AHttp, const TProxyServer& ASocks,
                                    const std::string& ASocksOption,
                                    const std::optional<std::string>& ANoProxy,
                                    const TEnvironmentLookup& AGetEnv)
{
    *this = TProxyChoice();
    // The options replace the environment, NO_PROXY included: only --noproxy exempts hosts
    // from a proxy given on the command line.
    if (AHttp.Kind != pkNone || ASocks.Kind != pkNone) {
        commandLine_ = true;
        commandLineRoute_.Http = AHttp;
        commandLineRoute_.Socks = ASocks;
        if (AHttp.Kind != pkNone) {
            commandLineRoute_.Source = "--proxy";
        }
        if (ASocks.Kind != pkNone) {
            commandLineRoute_.Source +=
                (commandLineRoute_.Source.empty() ? "" : ", ") + ASocksOption;
        }
        if (ANoProxy) {
            noProxy_ = ANoProxy;
            noProxyName_ = "--noproxy";
        }
        return {};
    }

    if (ANoProxy) {
        noProxy_ = ANoProxy;
        noProxyName_ = "--noproxy";
    } else {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* value = AGetEnv(name); value != nullptr && *value != '\0') {
                noProxy_ = value;
                noProxyName_ = name;
                break;
            }
        }
    }
    // Only the lower-case http_proxy: a CGI program finds a request's "Proxy:" header in
    // HTTP_PROXY, so a client could send its outgoing requests anywhere.
    std::string fault = ReadVariable({"http_proxy"}, AGetEnv, http_);
    if (fault.empty()) {
        fault = ReadVariable({"https_proxy", "HTTPS_PROXY"}, AGetEnv, https_);
    }
    if (fault.empty()) {
        fault = ReadVariable({"all_proxy", "ALL_PROXY"}, AGetEnv, all_);
    }
    // With every host exempted no variable is used, so none can be wrong.
    return noProxy_ && Trim(*noProxy_) == "*" ? std::string() : fault;
}

TProxyRoute TProxyChoice::RouteFor(const std::string& AScheme, const std::string& AHost) const
{
    TProxyRoute route;
    if (commandLine_) {
        route = commandLineRoute_;
    } else {
        const TCandidate& own = LowerCase(AScheme) == "https" ? https_ : http_;
        const TCandidate& chosen = own.Server.Kind != pkNone ? own : all_;
        if (chosen.Server.Kind == pkHttp) {
            route.Http = chosen.Server;
        } else {
            route.Socks = chosen.Server;
        }
        route.Source = chosen.Name;
    }
    if (!route.Direct() && noProxy_ && NoProxyMatches(AHost, *noProxy_)) {
        return {{}, {}, noProxyName_};
    }
    return route;
}

bool TProxyChoice::MayUseSocks() const
{
    return commandLine_ ? commandLineRoute_.Socks.Kind != pkNone
                        : http_.Server.Kind >= pkSocks4 || https_.Server.Kind >= pkSocks4 ||
                              all_.Server.Kind >= pkSocks4;
}

bool TProxyChoice::MayUseProxy() const
{
    return commandLine_ || http_.Server.Kind != pkNone || https_.Server.Kind != pkNone ||
           all_.Server.Kind != pkNone;
}

} // namespace hostrix
