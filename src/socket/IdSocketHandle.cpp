#include "socket/IdSocketHandle.h"

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "socket/IdWinSock2.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace hostrix {

namespace {

// RFC 8305 section 5: the Connection Attempt Delay.
constexpr std::chrono::milliseconds kAttemptDelay{250};
// One wait list holds the attempts in progress; the wake-up has a list of its own.
constexpr std::size_t kMostAttemptsAtOnce = IdMaxSocketSetSize;

} // namespace

TIdSocketHandle::TIdSocketHandle()
{
    ClearBinding(true);
}

TIdSocketHandle::~TIdSocketHandle()
{
    ShutAndClose();
    if (wakeFd_ != -1) {
        ::close(wakeFd_);
    }
}

void TIdSocketHandle::Assign(const TIdSocketHandle& source)
{
    if (&source == this) {
        return;
    }
    ip_ = source.IP();
    port_ = source.Port();
    remoteAddress_ = source.RemoteAddress();
    remotePort_ = source.RemotePort();
    localPending_ = false;
    remotePending_ = false;
    remoteAddresses_ = source.remoteAddresses_;
}

void TIdSocketHandle::OpenSocket(int type, int protocol, int family)
{
    ShutAndClose();
    // Non-blocking from the start: the connect waits for itself, and later calls that must
    // wait do so in a poll of their own.
    const TIdSocket s = SocketStack->NewSocketHandle(type | SOCK_NONBLOCK, protocol, family);
    std::lock_guard lock(connectLock_);
    osSocket_ = s;
    allocated_ = true;
    nonBlocking_ = true;
    endpointsAfterClose_ = true;
    receiveWaits_ = 0;
    receiveTimeout_ = 0;
    resetOnClose_ = false;
    family_ = family;
    type_ = type | SOCK_NONBLOCK;
    protocol_ = protocol;
    bound_ = false;
    options_.clear();
}

void TIdSocketHandle::ShutAndClose()
{
    std::unique_lock lock(connectLock_);
    if (!allocated_) {
        return;
    }
    allocated_ = false;
    if (connecting_) {
        const std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) == -1 && errno == EINTR) {
        }
        connectEnded_.wait(lock, [this] { return !connecting_; });
        std::uint64_t count = 0;
        while (::read(wakeFd_, &count, sizeof count) == -1 && errno == EINTR) {
        }
    }
    KeepPendingEndpoints();
    if (!resetOnClose_) {
        SocketStack->SockShutdown(osSocket_, 1);
    }
    SocketStack->SockClose(osSocket_);
}

void TIdSocketHandle::ResetOnClose()
{
    const linger abort = {1, 0};
    if (allocated_ && SocketStack->SockSetOption(osSocket_, SOL_SOCKET, SO_LINGER, &abort,
                                                 sizeof abort) != IdSocketError) {
        resetOnClose_ = true;
    }
}

void TIdSocketHandle::BindLocal()
{
    bound_ = true;
    localPending_ = false;
    boundIPAsked_ = ip_;
    boundPortAsked_ = port_;
    if (port_ != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
        if (!TryBindOnce()) {
            throw EIdCouldNotBindSocket(RSCouldNotBindSocket);
        }
        return;
    }
    if (ClientPortMin > ClientPortMax) {
        throw EIdInvalidPortRange(RSInvalidPortRange, {ClientPortMin, ClientPortMax});
    }
    if (!BindInPortRange()) {
        throw EIdCanNotBindPortInRange(RSCannotBindRange, {ClientPortMin, ClientPortMax});
    }
}

bool TIdSocketHandle::TryBindOnce()
{
    if (DeferPortToConnect && port_ == 0 && ip_.empty()) {
        // Nothing to bind: what the bind would have given, without asking the kernel.
        ip_ = family_ == Id_PF_INET6 ? "::" : "0.0.0.0";
        return true;
    }
    if (DeferPortToConnect && port_ == 0) {
        // Without the option (an older kernel) the bind picks the port as before.
        const int on = 1;
        SocketStack->SockSetOption(osSocket_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    }
    const int result = SocketStack->SockBind(osSocket_, family_, ip_, port_);
    if (SocketStack->CheckSocketResult(result, {WSAEADDRINUSE})) {
        return false;
    }
    RefreshLocalBinding();
    return true;
}

bool TIdSocketHandle::BindInPortRange()
{
    for (int port = ClientPortMax; port >= ClientPortMin; --port) {
        port_ = port;
        if (TryBindOnce()) {
            return true;
        }
    }
    return false;
}

int TIdSocketHandle::ConnectToPeer(int family)
{
    bool timedOut = false;
    return ConnectToPeerWithin(family, TimeoutInfinite, timedOut);
}

int TIdSocketHandle::ConnectToPeerWithin(int family, int timeoutMs, bool& timedOut,
                                         bool interruptible)
{
    timedOut = false;
    if (!interruptible) {
        return ConnectOnThisThread(family, timeoutMs, timedOut);
    }
    TIdSocket s = IdInvalidSocket;
    {
        std::lock_guard lock(connectLock_);
        if (wakeFd_ == -1) {
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
            if (wakeFd_ == -1) {
                SocketStack->RaiseSocketFailure(WinsockErrorFromErrno(errno));
            }
        }
        // A handle closed meanwhile connects nothing: the invalid socket fails with 10009.
        if (allocated_) {
            s = osSocket_;
        }
        connecting_ = true;
    }
    // Ends the connect window also when a refresh raises; ShutAndClose waits for it.
    struct TConnectEnd
    {
        TIdSocketHandle& handle;
        ~TConnectEnd()
        {
            std::lock_guard lock(handle.connectLock_);
            handle.connecting_ = false;
            handle.connectEnded_.notify_all();
        }
    } end{*this};

    return ConnectSocket(s, family, timeoutMs, timedOut, wakeFd_);
}

int TIdSocketHandle::ConnectOnThisThread(int family, int timeoutMs, bool& timedOut)
{
    // No other thread closes the handle meanwhile, so the connect needs neither the lock
    // nor a wake-up: a closed handle connects nothing (the invalid socket fails with 10009).
    const TIdSocket s = allocated_ ? osSocket_.load() : IdInvalidSocket;
    return ConnectSocket(s, family, timeoutMs, timedOut, -1);
}

int TIdSocketHandle::ConnectSocket(TIdSocket s, int family, int timeoutMs, bool& timedOut,
                                   int wakeFd)
{
    if (s != IdInvalidSocket && !nonBlocking_) {
        if (SocketStack->SockSetBlocking(s, false) == IdSocketError) {
            return IdSocketError;
        }
        nonBlocking_ = true;
    }
    const bool race =
        remoteAddresses_.size() > 1 || TIdStack::AddressFamily(remoteAddress_) != family_;
    const int result =
        race ? ConnectToAny(s, timeoutMs, timedOut, wakeFd)
             : SocketStack->SockConnectWithWake(s, family, remoteAddress_, remotePort_, wakeFd,
                                                timeoutMs, &timedOut);
    if (result != IdSocketError) {
        // Nobody may read the endpoints of this connection: they are read when they are.
        localPending_ = true;
        remotePending_ = true;
    }
    return result;
}

int TIdSocketHandle::ConnectToAny(TIdSocket s, int timeoutMs, bool& timedOut, int wakeFd)
{
    if (s == IdInvalidSocket) {
        ws2::WSASetLastError(WSAEBADF);
        return IdSocketError;
    }
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs != TimeoutInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::vector<std::string> addresses =
        remoteAddresses_.empty() ? std::vector<std::string>{remoteAddress_} : remoteAddresses_;

    std::vector<TIdSocket> attempts; // connects in progress, in order of their start
    std::size_t next = 0;
    auto nextStart = Clock::now();
    bool ownUsed = false;
    std::int32_t lastError = WSAECONNREFUSED;
    TIdSocket winner = IdInvalidSocket;
    int winnerFamily = family_;
    std::string winnerAddress;
    std::vector<int> families;             // of each attempt in progress
    std::vector<std::size_t> addressIndex; // and its address

    // Closes the sockets of this race but `keep`; this handle's own socket stays open.
    auto closeAttempts = [&](TIdSocket keep) {
        for (TIdSocket a : attempts) {
            if (a != keep && a != s) {
                SocketStack->SockClose(a);
            }
        }
        attempts.clear();
        families.clear();
        addressIndex.clear();
    };
    auto fail = [&](std::int32_t error) {
        closeAttempts(IdInvalidSocket);
        ws2::WSASetLastError(error);
        return IdSocketError;
    };

    while (winner == IdInvalidSocket) {
        // Start the next attempt when its delay has passed, or at once when none runs.
        while (next < addresses.size() && attempts.size() < kMostAttemptsAtOnce &&
               (attempts.empty() || Clock::now() >= nextStart)) {
            const std::string& address = addresses[next++];
            const int family = TIdStack::AddressFamily(address);
            std::int32_t error = 0;
            TIdSocket a = IdInvalidSocket;
            if (!ownUsed && family == family_) {
                a = s;
                ownUsed = true;
            } else {
                a = OpenLikeThis(family, error);
            }
            if (a != IdInvalidSocket) {
                if (SocketStack->SockConnect(a, family, address, remotePort_) == 0) {
                    attempts.push_back(a);
                    families.push_back(family);
                    addressIndex.push_back(next - 1);
                    winner = a;
                    winnerFamily = family;
                    winnerAddress = address;
                    break;
                }
                error = SocketStack->SockLastError();
                if (error == WSAEINPROGRESS || error == WSAEWOULDBLOCK) {
                    attempts.push_back(a);
                    families.push_back(family);
                    addressIndex.push_back(next - 1);
                    nextStart = Clock::now() + kAttemptDelay;
                    continue;
                }
                if (a != s) {
                    SocketStack->SockClose(a);
                }
            }
            lastError = error; // failed at once: the next address is tried now
        }
        if (winner != IdInvalidSocket) {
            break;
        }
        if (attempts.empty()) {
            return fail(lastError);
        }
        const auto now = Clock::now();
        if (limited && now >= deadline) {
            timedOut = true;
            return fail(WSAETIMEDOUT);
        }
        auto until = [&](Clock::time_point t) {
            return static_cast<int>(std::max<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(t - now).count(), 0));
        };
        int wait = TimeoutInfinite;
        if (next < addresses.size() && attempts.size() < kMostAttemptsAtOnce) {
            wait = until(nextStart);
        }
        if (limited) {
            wait = wait == TimeoutInfinite ? until(deadline) : std::min(wait, until(deadline));
        }
        TIdSocketVector wakeList;
        if (wakeFd != -1) {
            wakeList.push_back(wakeFd);
        }
        TIdSocketVector readyList = attempts;
        if (SocketStack->SockSelect(&wakeList, &readyList, nullptr, wait) == IdSocketError) {
            return fail(SocketStack->SockLastError());
        }
        if (!wakeList.empty()) {
            // Abandoned: the owner closes this handle's socket once this call has returned.
            return fail(WSAEBADF);
        }
        for (TIdSocket a : readyList) {
            int error = 0;
            int length = sizeof error;
            if (SocketStack->SockGetOption(a, SOL_SOCKET, SO_ERROR, &error, &length) ==
                IdSocketError) {
                error = SocketStack->SockLastError();
            }
            const auto at = std::find(attempts.begin(), attempts.end(), a);
            const auto index = static_cast<std::size_t>(at - attempts.begin());
            if (error == 0) {
                winner = a;
                winnerFamily = families[index];
                winnerAddress = addresses[addressIndex[index]];
                break;
            }
            lastError = error;
            attempts.erase(at);
            families.erase(families.begin() + static_cast<std::ptrdiff_t>(index));
            addressIndex.erase(addressIndex.begin() + static_cast<std::ptrdiff_t>(index));
            if (a != s) {
                SocketStack->SockClose(a);
            }
            nextStart = Clock::now(); // RFC 8305 section 5: a failure starts the next one
        }
    }

    closeAttempts(winner);
    remoteAddress_ = winnerAddress;
    if (winner != s) {
        std::lock_guard lock(connectLock_);
        if (!allocated_) {
            SocketStack->SockClose(winner);
            ws2::WSASetLastError(WSAEBADF);
            return IdSocketError;
        }
        SocketStack->SockClose(s);
        osSocket_ = winner;
        family_ = winnerFamily;
    }
    return 0;
}

TIdSocket TIdSocketHandle::OpenLikeThis(int family, std::int32_t& error)
{
    const TIdSocket s = SocketStack->SockCreate(family, type_, protocol_);
    if (s == IdInvalidSocket) {
        error = SocketStack->SockLastError();
        return IdInvalidSocket;
    }
    auto failed = [&] {
        error = SocketStack->SockLastError();
        SocketStack->SockClose(s);
        return IdInvalidSocket;
    };
    for (const TOption& option : options_) {
        if (SocketStack->SockSetOption(s, option.level, option.name, option.value.data(),
                                       static_cast<int>(option.value.size())) == IdSocketError) {
            return failed();
        }
    }
    if (!bound_) {
        return s;
    }
    const bool range = boundPortAsked_ == 0 && ClientPortMin != 0 && ClientPortMax != 0;
    if (!range) {
        if (DeferPortToConnect && boundPortAsked_ == 0 && boundIPAsked_.empty()) {
            return s; // as TryBindOnce: nothing to bind
        }
        if (DeferPortToConnect && boundPortAsked_ == 0) {
            const int on = 1;
            SocketStack->SockSetOption(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        }
        if (SocketStack->SockBind(s, family, boundIPAsked_, boundPortAsked_) == IdSocketError) {
            return failed();
        }
        return s;
    }
    for (int port = ClientPortMax; port >= ClientPortMin; --port) {
        if (SocketStack->SockBind(s, family, boundIPAsked_, port) != IdSocketError) {
            return s;
        }
        if (SocketStack->SockLastError() != WSAEADDRINUSE) {
            return failed();
        }
    }
    ws2::WSASetLastError(WSAEADDRINUSE);
    return failed();
}

void TIdSocketHandle::SetRemote(const std::string& address, int port)
{
    remoteAddress_ = address;
    remotePort_ = port;
    remoteAddresses_.clear();
}

void TIdSocketHandle::SetRemoteAddresses(const std::vector<std::string>& addresses, int port)
{
    remoteAddresses_ = InterleaveFamilies(addresses);
    remoteAddress_ = remoteAddresses_.empty() ? std::string() : remoteAddresses_.front();
    remotePort_ = port;
}

std::vector<std::string>
TIdSocketHandle::InterleaveFamilies(const std::vector<std::string>& addresses)
{
    if (addresses.empty()) {
        return {};
    }
    const int firstFamily = TIdStack::AddressFamily(addresses.front());
    std::vector<std::string> first;
    std::vector<std::string> other;
    for (const std::string& address : addresses) {
        (TIdStack::AddressFamily(address) == firstFamily ? first : other).push_back(address);
    }
    std::vector<std::string> ordered;
    ordered.reserve(addresses.size());
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) {
            ordered.push_back(first[i]);
        }
        if (i < other.size()) {
            ordered.push_back(other[i]);
        }
    }
    return ordered;
}

bool TIdSocketHandle::WaitReadable(int timeoutMs)
{
    if (!allocated_) {
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
    if (HookInUse()) {
        const int idle = ActiveAntiFreeze.load()->IdleTimeOut;
        if (timeoutMs == TimeoutInfinite) {
            while (!WaitReadable(idle)) {
            }
            return true;
        }
        if (timeoutMs > idle) {
            if (WaitReadable(timeoutMs - idle)) {
                return true;
            }
            timeoutMs = idle;
        }
    }
    TIdSocketVector readList{osSocket_.load()};
    const bool readable = SocketStack->SockSelect(&readList, nullptr, nullptr, timeoutMs) == 1;
    RunHook(!readable, false);
    return readable;
}

int TIdSocketHandle::ReceiveData(void* buffer, int length, int flags)
{
    return SocketStack->SockRecv(osSocket_, buffer, length, flags);
}

int TIdSocketHandle::ReceiveAvailable(void* buffer, int length)
{
    return SocketStack->SockRecv(osSocket_, buffer, length, MSG_DONTWAIT);
}

int TIdSocketHandle::ReceiveWithin(void* buffer, int length, int timeoutMs)
{
    if (timeoutMs == 0) {
        return ReceiveAvailable(buffer, length);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // The socket's receive time-out runs on the kernel's coarse timer wheel, which may end
    // a wait late by up to an eighth of it (and a tick). So it covers seven eighths of the
    // limit less a tick, and a precise wait (poll) covers the rest when it passed empty.
    const int coarse = timeoutMs == TimeoutInfinite ? 0 : timeoutMs - timeoutMs / 8 - 10;
    // A non-blocking socket polls for its first wait, which is all that most queries need;
    // a second wait shows a longer exchange, and the socket then turns blocking once so that
    // every further wait is the receive alone.
    if (nonBlocking_ && receiveWaits_++ > 0) {
        if (SocketStack->SockSetBlocking(osSocket_, true) == IdSocketError) {
            return IdSocketError;
        }
        nonBlocking_ = false;
    }
    if (nonBlocking_ || coarse < 0 || (coarse == 0 && timeoutMs != TimeoutInfinite)) {
        int wait = timeoutMs;
        for (;;) {
            TIdSocketVector readList{osSocket_.load()};
            if (SocketStack->SockSelect(&readList, nullptr, nullptr, wait) != 1) {
                ws2::WSASetLastError(WSAEWOULDBLOCK);
                return IdSocketError;
            }
            const int result = SocketStack->SockRecv(osSocket_, buffer, length, 0);
            if (result != IdSocketError || !nonBlocking_ ||
                SocketStack->SockLastError() != WSAEWOULDBLOCK) {
                return result;
            }
            // Readable, yet nothing to take: wait for what is left of the limit.
            if (timeoutMs != TimeoutInfinite) {
                wait = static_cast<int>(std::max<std::int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(),
                    0));
            }
        }
    }
    if (coarse != receiveTimeout_) {
        const timeval limit{static_cast<time_t>(coarse / 1000),
                            static_cast<suseconds_t>(coarse % 1000 * 1000)};
        if (SocketStack->SockSetOption(osSocket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) ==
            IdSocketError) {
            return IdSocketError;
        }
        receiveTimeout_ = coarse;
    }
    const int result = SocketStack->SockRecv(osSocket_, buffer, length, 0);
    if (result != IdSocketError || timeoutMs == TimeoutInfinite ||
        SocketStack->SockLastError() != WSAEWOULDBLOCK) {
        return result;
    }
    // Bytes that came before the limit passed count even when this thread runs again only
    // after it: the last look never waits less than 0 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    TIdSocketVector readList{osSocket_.load()};
    if (SocketStack->SockSelect(&readList, nullptr, nullptr,
                                static_cast<int>(std::max<std::int64_t>(left, 0))) != 1) {
        ws2::WSASetLastError(WSAEWOULDBLOCK);
        return IdSocketError;
    }
    return SocketStack->SockRecv(osSocket_, buffer, length, 0);
}

int TIdSocketHandle::SendData(const void* buffer, int length, int flags)
{
    return SocketStack->SockSend(osSocket_, buffer, length, flags);
}

bool TIdSocketHandle::WaitWritable(int timeoutMs)
{
    TIdSocketVector writeList{osSocket_.load()};
    return SocketStack->SockSelect(nullptr, &writeList, nullptr, timeoutMs) == 1;
}

int TIdSocketHandle::ReceiveFrom(void* buffer, int length, int flags, std::string& address,
                                 int& port)
{
    return SocketStack->SockRecvFrom(osSocket_, buffer, length, flags, address, port);
}

void TIdSocketHandle::SetOption(int level, int name, const void* value, int length)
{
    SocketStack->CheckSocketResult(
        SocketStack->SockSetOption(osSocket_, level, name, value, length));
    options_.push_back(
        {level, name,
         std::string(static_cast<const char*>(value), static_cast<std::size_t>(length))});
}

bool TIdSocketHandle::AcceptFrom(TIdSocket listening)
{
    ClearBinding(true);
    std::string address;
    int port = 0;
    TIdSocket accepted = SocketStack->SockAccept(listening, address, port);
    // A listening socket of OpenSocket is non-blocking: the accept waits for a connection.
    while (accepted == IdInvalidSocket && SocketStack->SockLastError() == WSAEWOULDBLOCK) {
        TIdSocketVector readList{listening};
        if (SocketStack->SockSelect(&readList, nullptr, nullptr, TimeoutInfinite) ==
            IdSocketError) {
            break;
        }
        accepted = SocketStack->SockAccept(listening, address, port);
    }
    if (SocketStack->CheckSocketResult(accepted == IdInvalidSocket ? IdSocketError : 0,
                                       {WSAEINTR, WSAENOTSOCK})) {
        return false;
    }
    {
        std::lock_guard lock(connectLock_);
        osSocket_ = accepted;
        allocated_ = true;
        nonBlocking_ = false;
        receiveWaits_ = 0;
        receiveTimeout_ = 0;
    }
    RefreshLocalBinding();
    RefreshRemoteBinding();
    return true;
}

void TIdSocketHandle::RefreshLocalBinding()
{
    int family = 0;
    SocketStack->SockLocalName(osSocket_, family, ip_, port_);
    localPending_ = false;
}

void TIdSocketHandle::RefreshRemoteBinding()
{
    int family = 0;
    SocketStack->SockPeerName(osSocket_, family, remoteAddress_, remotePort_);
    remotePending_ = false;
}

void TIdSocketHandle::KeepPendingEndpoints()
{
    // The endpoints stay readable after the close: the local one is asked of the socket,
    // the remote one is the address connected to, written as the socket would give it.
    // Only a connect to an any-address, which the kernel turns into loopback, asks.
    if (!endpointsAfterClose_) {
        localPending_ = false;
        remotePending_ = false;
        return;
    }
    if (localPending_) {
        localPending_ = false;
        AskEndpoint(true, ip_, port_); // or keeps the endpoint that the bind gave
    }
    if (remotePending_) {
        remotePending_ = false;
        const std::string bare = TIdStack::WithoutBrackets(remoteAddress_);
        if (TIdStack::IsIPv6Address(bare)) {
            in6_addr bytes{};
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_pton(AF_INET6, bare.c_str(), &bytes) == 1 &&
                ::inet_ntop(AF_INET6, &bytes, text, sizeof text) != nullptr) {
                remoteAddress_ = text;
            }
        } else if (SocketStack->IsDottedAddress(remoteAddress_)) {
            TIdAddressBytes bytes{};
            SocketStack->DottedToAddressBytes(remoteAddress_, bytes);
            remoteAddress_ = SocketStack->AddressBytesToDotted(bytes);
        }
        if (remoteAddress_ == "0.0.0.0" || remoteAddress_ == "::") {
            AskEndpoint(false, remoteAddress_, remotePort_);
        }
    }
}

void TIdSocketHandle::ReadLocalEndpoint() const
{
    if (!localPending_) {
        return;
    }
    localPending_ = false;
    if (allocated_) {
        AskEndpoint(true, ip_, port_); // a socket that cannot tell keeps the one known before
    }
}

void TIdSocketHandle::ReadRemoteEndpoint() const
{
    if (!remotePending_) {
        return;
    }
    remotePending_ = false;
    if (allocated_) {
        AskEndpoint(false, remoteAddress_, remotePort_);
    }
}

bool TIdSocketHandle::AskEndpoint(bool ALocal, std::string& AAddress, int& APort) const
{
    std::string address;
    int port = 0;
    int family = 0;
    try {
        if (ALocal) {
            SocketStack->SockLocalName(osSocket_, family, address, port);
        } else {
            SocketStack->SockPeerName(osSocket_, family, address, port);
        }
    } catch (const EIdSocketError&) {
        return false;
    }
    AAddress = address;
    APort = port;
    return true;
}

const std::string& TIdSocketHandle::IP() const
{
    ReadLocalEndpoint();
    return ip_;
}

int TIdSocketHandle::Port() const
{
    ReadLocalEndpoint();
    return port_;
}

const std::string& TIdSocketHandle::RemoteAddress() const
{
    ReadRemoteEndpoint();
    return remoteAddress_;
}

int TIdSocketHandle::RemotePort() const
{
    ReadRemoteEndpoint();
    return remotePort_;
}

void TIdSocketHandle::ClearBinding(bool withLocal)
{
    {
        std::lock_guard lock(connectLock_);
        allocated_ = false;
        osSocket_ = IdInvalidSocket;
    }
    if (withLocal) {
        ip_.clear();
        port_ = 0;
    }
    localPending_ = false;
    remotePending_ = false;
    remoteAddress_.clear();
    remotePort_ = 0;
    remoteAddresses_.clear();
}

} // namespace hostrix
