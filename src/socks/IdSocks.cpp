#include "socks/IdSocks.h"

#include "core/IdException.h"
#include "socket/IdStack.h"
#include "tcp/IdIOHandler.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace hostrix {

namespace {

// SOCKS 4 (and 4A) reply: VN, CD, DSTPORT, DSTIP.
constexpr int kSocks4ReplySize = 8;
constexpr std::uint8_t kSocks4Granted = 90;
// SOCKS 5 (RFC 1928) method numbers.
constexpr std::uint8_t kMethodNone = 0;
constexpr std::uint8_t kMethodUsernamePassword = 2;
// A SOCKS 5 length field is one byte (RFC 1928 section 5, RFC 1929 section 2).
constexpr std::size_t kMaxSocks5Field = 255;
constexpr std::size_t kMaxSocks4UserId = 255;

// The 16 bytes of `host` when it is an IPv6 literal, with or without its URL brackets.
bool IPv6LiteralOf(const std::string& host, std::array<std::uint8_t, 16>& address)
{
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text.find(':') != std::string::npos && text.find('\0') == std::string::npos &&
           ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// The class name of a component without its namespace, for the assign error.
std::string ClassNameOf(const TComponent* component)
{
    if (component == nullptr) {
        return "nil";
    }
    const char* mangled = typeid(*component).name();
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled != nullptr) ? demangled.get() : mangled;
    if (const auto colons = name.rfind("::"); colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

void AppendPort(std::string& message, int port)
{
    const std::uint16_t network = SocketStack->HostToNetShort(static_cast<std::uint16_t>(port));
    message.append(reinterpret_cast<const char*>(&network), sizeof network);
}

// Sends the whole message; a socket failure raises EIdSocketError.
void SendAll(TIdIOHandler& handler, const std::string& message)
{
    std::size_t sent = 0;
    while (sent < message.size()) {
        const int n =
            handler.SendRaw(message.data() + sent, static_cast<int>(message.size() - sent));
        SocketStack->CheckSocketResult(n);
        if (n <= 0) {
            throw EIdClosedSocket(RSStatusDisconnected);
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Reads exactly `count` bytes into `into`, across as many receives as it takes, waiting at
// most the connection's ReadTimeout for each. False when the peer closed first or stayed
// silent that long; a socket failure raises EIdSocketError.
bool ReceiveExactly(TIdIOHandler& handler, std::uint8_t* into, int count)
{
    const int timeout = handler.ReadTimeout > 0 ? handler.ReadTimeout : TimeoutInfinite;
    int got = 0;
    while (got < count) {
        if (!handler.AwaitReadable(timeout)) {
            return false;
        }
        const int n = handler.ReceiveRaw(into + got, count - got);
        SocketStack->CheckSocketResult(n);
        if (n <= 0) {
            return false;
        }
        got += n;
    }
    return true;
}

// A SOCKS 5 reply read: every failure of it, a close included, means the proxy did not
// answer.
void ReceiveSocks5(TIdIOHandler& handler, std::uint8_t* into, int count)
{
    bool complete = false;
    try {
        complete = ReceiveExactly(handler, into, count);
    } catch (const EIdException&) {
        throw EIdSocksServerRespondError();
    }
    if (!complete) {
        throw EIdSocksServerRespondError();
    }
}

// RFC 1928 section 6, the REP field of a reply.
[[noreturn]] void RaiseSocks5Reply(std::uint8_t code)
{
    switch (code) {
    case 1:
        throw EIdSocksServerGeneralError();
    case 2:
        throw EIdSocksServerPermissionError();
    case 3:
        throw EIdSocksServerNetUnreachableError();
    case 4:
        throw EIdSocksServerHostUnreachableError();
    case 5:
        throw EIdSocksServerConnectionRefusedError();
    case 6:
        throw EIdSocksServerTTLExpiredError();
    case 7:
        throw EIdSocksServerCommandError();
    case 8:
        throw EIdSocksServerAddressError();
    default:
        throw EIdSocksUnknownError();
    }
}

} // namespace

void TIdSocksInfo::Assign(const TComponent* ASource)
{
    const auto* source = dynamic_cast<const TIdSocksInfo*>(ASource);
    if (source == nullptr) {
        throw EIdException(RSAssignError, {ClassNameOf(ASource), std::string("TIdSocksInfo")});
    }
    Authentication = source->Authentication;
    Host = source->Host;
    Password = source->Password;
    Port = source->Port;
    Username = source->Username;
    Version = source->Version;
}

void TIdSocksInfo::NegotiateSocks(const std::string& AHost, int APort)
{
    switch (Version) {
    case svSocks4:
    case svSocks4A:
        NegotiateSocks4(AHost, APort);
        break;
    case svSocks5:
        NegotiateSocks5(AHost, APort);
        break;
    default:
        break;
    }
}

void TIdSocksInfo::NegotiateSocks4(const std::string& AHost, int APort)
{
    if (AttachedHandler == nullptr) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    TIdIOHandler& handler = *AttachedHandler;
    const bool proxyResolves = Version == svSocks4A;
    // The request has room for an IPv4 address only; an IPv6 literal handed to a 4A proxy
    // as a name would fail there, or reach another host.
    std::array<std::uint8_t, 16> ipv6{};
    if (IPv6LiteralOf(AHost, ipv6)) {
        throw EIdSocksIPv6TargetError();
    }
    const std::string userId = Username.substr(0, kMaxSocks4UserId);
    // The user id and the 4A host name end at their first NUL on the wire; one inside them
    // would let the rest reach the target as if the caller had sent it.
    if (userId.find('\0') != std::string::npos ||
        (proxyResolves && AHost.find('\0') != std::string::npos)) {
        throw EIdSocksRequestFailed();
    }

    std::string request{4, 1};
    AppendPort(request, APort);
    if (proxyResolves) {
        // 0.0.0.x with x not 0 asks the proxy to resolve the name that follows the user id.
        request.append({0, 0, 0, 1});
    } else {
        const std::string resolved = SocketStack->ResolveHostAddress(AHost);
        if (IPv6LiteralOf(resolved, ipv6)) {
            throw EIdSocksIPv6TargetError();
        }
        const std::uint32_t address = SocketStack->DottedToAddress(resolved);
        request.append(reinterpret_cast<const char*>(&address), sizeof address);
    }
    request += userId;
    request += '\0';
    if (proxyResolves) {
        request += AHost;
        request += '\0';
    }
    SendAll(handler, request);

    std::array<std::uint8_t, kSocks4ReplySize> reply{};
    if (!ReceiveExactly(handler, reply.data(), kSocks4ReplySize)) {
        throw EIdSocksServerRespondError();
    }
    switch (reply[1]) {
    case kSocks4Granted:
        return;
    case 91:
        throw EIdSocksRequestFailed();
    case 92:
        throw EIdSocksRequestServerFailed();
    case 93:
        throw EIdSocksRequestIdentFailed();
    default:
        throw EIdSocksUnknownError();
    }
}

void TIdSocksInfo::NegotiateSocks5(const std::string& AHost, int APort)
{
    if (AttachedHandler == nullptr) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    TIdIOHandler& handler = *AttachedHandler;
    const bool withPassword = Authentication == saUsernamePassword;
    // Texts that do not fit their one-byte length field are refused, not cut: a cut host
    // names another machine, and a cut password is a different password.
    if (withPassword && (Username.size() > kMaxSocks5Field || Password.size() > kMaxSocks5Field)) {
        throw EIdSocksAuthError();
    }
    std::array<std::uint8_t, 16> ipv6{};
    const bool isIPv6 = IPv6LiteralOf(AHost, ipv6);
    if (!isIPv6 && AHost.size() > kMaxSocks5Field) {
        throw EIdSocksServerAddressError();
    }

    // RFC 1928 section 3: one method offered.
    const std::uint8_t method = withPassword ? kMethodUsernamePassword : kMethodNone;
    SendAll(handler, std::string{5, 1, static_cast<char>(method)});
    std::array<std::uint8_t, 2> methodReply{};
    ReceiveSocks5(handler, methodReply.data(), 2);
    if (methodReply[1] != method) {
        throw EIdSocksAuthMethodError();
    }

    if (withPassword) {
        // RFC 1929 section 2.
        std::string login{1};
        login += static_cast<char>(Username.size());
        login += Username;
        login += static_cast<char>(Password.size());
        login += Password;
        SendAll(handler, login);
        std::array<std::uint8_t, 2> loginReply{};
        ReceiveSocks5(handler, loginReply.data(), 2);
        if (loginReply[1] != 0) {
            throw EIdSocksAuthError();
        }
    }

    // RFC 1928 section 4: CONNECT; an IPv6 literal as its 16 bytes (ATYP 4), every other
    // target as a domain name (ATYP 3), dotted IPv4 addresses included.
    std::string request{5, 1, 0};
    if (isIPv6) {
        request += static_cast<char>(4);
        request.append(reinterpret_cast<const char*>(ipv6.data()), ipv6.size());
    } else {
        request += static_cast<char>(3);
        request += static_cast<char>(AHost.size());
        request += AHost;
    }
    AppendPort(request, APort);
    SendAll(handler, request);

    // VER, REP, RSV, ATYP and the first byte of BND.ADDR (a domain name's length).
    std::array<std::uint8_t, 5> reply{};
    ReceiveSocks5(handler, reply.data(), 5);
    if (reply[1] != 0) {
        RaiseSocks5Reply(reply[1]);
    }
    int rest = 2;
    switch (reply[3]) {
    case 1:
        rest = 3 + 2; // IPv4 address after its first byte, port
        break;
    case 3:
        rest = reply[4] + 2; // the name, port
        break;
    case 4:
        rest = 15 + 2; // IPv6 address after its first byte, port
        break;
    default:
        break;
    }
    // The bound address and port are not needed; reading them leaves the target's first
    // byte next on the socket.
    std::array<std::uint8_t, 255 + 2> bound{};
    ReceiveSocks5(handler, bound.data(), rest);
}

} // namespace hostrix
