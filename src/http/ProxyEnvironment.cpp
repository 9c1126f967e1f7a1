#include "http/ProxyEnvironment.h"

#include "core/IdGlobal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace hostrix {

namespace {

constexpr int DefaultProxyPort = 1080;

// RFC 3986 section 2.1; false on a '%' not followed by two hexadecimal digits.
bool PercentDecode(const std::string& AText, std::string& AInto)
{
    AInto.clear();
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%') {
            AInto += AText[i];
            continue;
        }
        const int high = i + 2 < AText.size() ? HexDigitValue(AText[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(AText[i + 2]) : -1;
        if (low < 0) {
            return false;
        }
        AInto += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool IsHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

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
    TProxyServer server;
    std::string rest = Trim(AText);
    if (rest.empty()) {
        return "empty proxy URL";
    }
    server.Scheme = "http";
    if (const std::size_t end = rest.find("://"); end != std::string::npos) {
        server.Scheme = LowerCase(rest.substr(0, end));
        rest.erase(0, end + 3);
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
    const auto* kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const TSchemeKind& k) {
        return server.Scheme == k.Scheme;
    });
    if (kind == std::end(kinds)) {
        const bool plain = std::all_of(server.Scheme.begin(), server.Scheme.end(), IsHostNameChar);
        return "unsupported proxy scheme" + (plain ? " '" + server.Scheme + "'" : std::string()) +
               " (http, socks4, socks4a, socks5 and socks5h are supported)";
    }
    server.Kind = kind->Kind;

    // RFC 3986 section 3.2: the authority ends at the first '/', '?' or '#'; within it the
    // credentials end at the last '@'.
    rest.erase(std::min(rest.find_first_of("/?#"), rest.size()));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        rest.erase(0, at + 1);
        const std::size_t colon = userInfo.find(':');
        if (!PercentDecode(userInfo.substr(0, colon), server.Username) ||
            !PercentDecode(colon == std::string::npos ? "" : userInfo.substr(colon + 1),
                           server.Password)) {
            return "bad percent-encoding in the proxy's credentials";
        }
        server.HasUser = true;
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            return "no ']' after the proxy's IPv6 address";
        }
        server.Host = rest.substr(1, close - 1);
        if (AddressOf(server.Host).Family != AF_INET6) {
            return "the proxy's host in brackets is no IPv6 address";
        }
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return "unexpected text after the proxy's IPv6 address";
        }
        port = after.empty() ? "" : after.substr(1);
        if (after == ":") {
            return "the proxy's port must be 1 to 65535";
        }
    } else {
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
            return "an IPv6 proxy address must be written in brackets";
        }
        server.Host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return "the proxy's port must be 1 to 65535";
            }
        }
        if (server.Host.empty() ||
            !std::all_of(server.Host.begin(), server.Host.end(), IsHostNameChar)) {
            return server.Host.empty() ? "no proxy host" : "bad proxy host name";
        }
    }
    server.Port = DefaultProxyPort;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            return "the proxy's port must be 1 to 65535";
        }
        server.Port = std::stoi(port);
    }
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
        if (value == nullptr) {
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
            if (const char* value = AGetEnv(name); value != nullptr) {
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
