/// @file
/// The socket stack: the one place where the program talks to the operating system's socket
/// interface. Raw calls return the platform's result (-1 on failure) and leave the test to
/// the caller, which uses CheckSocketResult. Error numbers are Winsock numbers throughout.
#pragma once

#include "IdWinSock2.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

/// Time-outs in milliseconds: TimeoutDefault stands for the connection's read time-out,
/// TimeoutInfinite waits without limit.
inline constexpr int TimeoutDefault = -1;
inline constexpr int TimeoutInfinite = -2;

inline constexpr int Id_PF_INET = 2; ///< the Internet address family
/// The IPv6 family, with this platform's number (Winsock's differs; no caller compares it).
inline constexpr int Id_PF_INET6 = AF_INET6;
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_TCP_NODELAY = 1;

/// The most sockets one wait list or socket set may hold.
inline constexpr std::size_t IdMaxSocketSetSize = 64;

using TIdSocketVector = std::vector<TIdSocket>;
using TIdAddressBytes = std::array<std::uint8_t, 4>;

class TIdStack
{
public:
    TIdStack() = default;
    virtual ~TIdStack() = default;
    TIdStack(const TIdStack&) = delete;
    TIdStack& operator=(const TIdStack&) = delete;

    /// Clears LocalAddressList and fills it with the addresses of this host's name, in order.
    virtual void RefreshLocalAddresses() = 0;
    virtual std::string FirstLocalAddress() = 0;
    /// Refreshes and returns the list; the stack keeps owning it.
    virtual const std::vector<std::string>& LocalAddressList() = 0;
    virtual TIdSocket SockAccept(TIdSocket s, std::string& address, int& port) = 0;
    /// An empty address binds to the any-address.
    virtual int SockBind(TIdSocket s, int family, const std::string& address, int port) = 0;
    virtual int SockClose(TIdSocket s) = 0;
    virtual int SockConnect(TIdSocket s, int family, const std::string& address, int port) = 0;
    /// Connects the non-blocking socket `s` like SockConnect and waits for the outcome, but
    /// gives up as soon as `wakeFd` (-1: none) becomes readable: the result is then -1 with
    /// WSAEBADF, and `s` is not touched after the wake-up was seen. With `timeoutMs`
    /// (TimeoutInfinite: no limit) the wait ends after that long as well: -1 with
    /// WSAETIMEDOUT, and `*timedOut` set. The socket stays non-blocking.
    virtual int SockConnectWithWake(TIdSocket s, int family, const std::string& address, int port,
                                    int wakeFd, int timeoutMs = TimeoutInfinite,
                                    bool* timedOut = nullptr) = 0;
    /// The first IPv4 address of `host`. Raises EIdSocketError when the look-up fails (11001
    /// for a name that does not exist).
    virtual std::string HostNameToAddress(const std::string& host) = 0;
    /// Every IPv6 and IPv4 address of `host`, in the resolver's order, each once. Raises as
    /// HostNameToAddress.
    virtual std::vector<std::string> HostNameToAddresses(const std::string& host) = 0;
    /// Switches the socket between blocking and non-blocking mode.
    virtual int SockSetBlocking(TIdSocket s, bool blocking) = 0;
    virtual std::string LocalHostName() = 0;
    virtual std::string AddressToHostName(const std::string& address) = 0;
    /// A known service name or a decimal port; else EIdInvalidServiceName.
    virtual int ServicePort(const std::string& service) = 0;
    /// The service's name and aliases; empty when the port has none.
    virtual std::vector<std::string> PortServiceNames(int port) = 0;
    virtual std::uint16_t HostToNetShort(std::uint16_t value) = 0;
    virtual int SockListen(TIdSocket s, int backlog) = 0;
    virtual std::uint16_t NetToHostShort(std::uint16_t value) = 0;
    virtual std::uint32_t HostToNetLong(std::uint32_t value) = 0;
    virtual std::uint32_t NetToHostLong(std::uint32_t value) = 0;
    /// Byte count, 0 at an orderly close, -1 on failure.
    virtual int SockRecv(TIdSocket s, void* buffer, int length, int flags) = 0;
    virtual int SockRecvFrom(TIdSocket s, void* buffer, int length, int flags, std::string& address,
                             int& port) = 0;
    /// Waits until a socket of a list is ready or `timeoutMs` passed (TimeoutInfinite: no
    /// limit, 0: poll). Lists may be null; each given list then holds exactly its ready
    /// sockets. Returns the number of ready entries, 0 at time-out, -1 on failure. A list of
    /// more than 64 sockets raises EIdStackSetSizeExceeded before anything waits.
    virtual int SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList,
                           TIdSocketVector* errorList, int timeoutMs) = 0;
    /// Never raises SIGPIPE.
    virtual int SockSend(TIdSocket s, const void* buffer, int length, int flags) = 0;
    virtual int SockSendTo(TIdSocket s, const void* buffer, int length, int flags,
                           const std::string& address, int port) = 0;
    virtual int SockSetOption(TIdSocket s, int level, int name, const void* value, int length) = 0;
    virtual TIdSocket SockCreate(int family, int type, int protocol) = 0;
    /// how: 0 receive, 1 send, 2 both.
    virtual int SockShutdown(TIdSocket s, int how) = 0;
    /// "Socket Error # n" CR LF and the number's text (empty when the number has none).
    virtual std::string SocketErrorMessage(std::int32_t error);
    /// The Winsock number of the calling thread's last failing socket call.
    virtual std::int32_t SockLastError() = 0;
    /// Raise EIdSocketError when the platform call fails.
    virtual void SockPeerName(TIdSocket s, int& family, std::string& address, int& port) = 0;
    virtual void SockLocalName(TIdSocket s, int& family, std::string& address, int& port) = 0;
    virtual int SockGetOption(TIdSocket s, int level, int name, void* value, int* length) = 0;
    virtual std::string AddressBytesToDotted(const TIdAddressBytes& bytes) = 0;
    /// Each of four parts read as a decimal integer, its low 8 bits stored; a part that is not
    /// a number raises EIdException "'<part>' is not a valid integer value".
    virtual void DottedToAddressBytes(const std::string& address, TIdAddressBytes& bytes) = 0;

    /// A new instance of SocketStackClass.
    static std::unique_ptr<TIdStack> CreateDefaultStack();

    /// False when `result` is not -1. Otherwise stores the last error in LastErrorCode and
    /// returns true when it is one of `tolerated`, else raises EIdSocketError.
    bool CheckSocketResult(int result, std::initializer_list<std::int32_t> tolerated = {});
    [[noreturn]] void RaiseSocketFailure(std::int32_t error);
    /// A socket of the Internet family (or `family`); EIdInvalidSocket when none can be made.
    TIdSocket NewSocketHandle(int type, int protocol, int family = Id_PF_INET);
    /// LOCALHOST (any case) gives 127.0.0.1 and a dotted address itself, both without a
    /// look-up; any other name is looked up.
    std::string ResolveHostAddress(const std::string& host);
    /// Every address to connect to for `host`, in the resolver's order: LOCALHOST (any case)
    /// gives 127.0.0.1, and an address (dotted, or IPv6 with or without brackets) itself,
    /// both without a look-up; any other name is looked up for IPv6 and IPv4 addresses. An
    /// IPv6 address with a zone id ("fe80::1%lo") raises EIdException.
    std::vector<std::string> ResolveHostAddresses(const std::string& host);
    /// Four parts, each a whole number from 0 to 255.
    bool IsDottedAddress(const std::string& text);
    /// An IPv6 address in text form, without brackets and without a zone id.
    static bool IsIPv6Address(const std::string& text);
    /// A dotted address or an IPv6 address, the latter also in brackets ("[::1]").
    bool IsIPAddress(const std::string& text);
    /// `host` without the brackets around an IPv6 literal ("[::1]" gives "::1").
    static std::string WithoutBrackets(const std::string& host);
    /// Id_PF_INET6 for an IPv6 address text, Id_PF_INET for anything else.
    static int AddressFamily(const std::string& address);
    /// The four bytes in text order, as one value in network byte order.
    std::uint32_t DottedToAddress(const std::string& address);

    /// Set by the last CheckSocketResult that saw a failure; read it on the same thread,
    /// directly after that check.
    std::atomic<std::int32_t> LastErrorCode{0};

protected:
    std::unique_ptr<std::vector<std::string>> localAddressList_;
};

using TIdStackClass = std::unique_ptr<TIdStack> (*)();

/// The process-wide stack; exists while at least one TIdComponent exists.
extern std::unique_ptr<TIdStack> SocketStack;
/// What CreateDefaultStack makes: TIdStackWindows.
extern TIdStackClass SocketStackClass;
/// The socket interface's start-up has succeeded in this process.
extern std::atomic<bool> SocketInterfaceStarted;

/// An ordered set of sockets.
class TIdSocketList
{
public:
    virtual ~TIdSocketList() = default;
    virtual TIdSocket SocketAt(std::size_t index) const = 0;
    virtual void AddSocket(TIdSocket s) = 0;
    virtual void RemoveSocket(TIdSocket s) = 0;
    virtual std::size_t SocketCount() const = 0;
};

using TIdSocketListClass = std::unique_ptr<TIdSocketList> (*)();
extern TIdSocketListClass SocketListClass;

/// Sends a whole file over a socket; the number of bytes sent, 0 on failure.
using TIdWholeFileSender = std::int64_t (*)(TIdSocket s, const std::string& fileName);
/// Null when the platform has no whole-file send.
extern TIdWholeFileSender WholeFileSender;

} // namespace hostrix
