#include "socket/IdSocketHandle.h"

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "socket/IdWinSock2.h"

#include <algorithm>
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
    IP = source.IP;
    Port = source.Port;
    remoteAddress_ = source.remoteAddress_;
    remotePort_ = source.remotePort_;
    remoteAddresses_ = source.remoteAddresses_;
}

void TIdSocketHandle::OpenSocket(int type, int protocol, int family)
{
    ShutAndClose();
    const TIdSocket s = SocketStack->NewSocketHandle(type, protocol, family);
    std::lock_guard lock(connectLock_);
    osSocket_ = s;
    allocated_ = true;
    receiveTimeout_ = 0;
    family_ = family;
    type_ = type;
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
    SocketStack->SockShutdown(osSocket_, 1);
    SocketStack->SockClose(osSocket_);
}

void TIdSocketHandle::BindLocal()
{
    bound_ = true;
    boundIPAsked_ = IP;
    boundPortAsked_ = Port;
    if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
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
    if (DeferPortToConnect && Port == 0) {
        // Without the option (an older kernel) the bind picks the port as before.
        const int on = 1;
        SocketStack->SockSetOption(osSocket_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    }
    const int result = SocketStack->SockBind(osSocket_, family_, IP, Port);
    if (SocketStack->CheckSocketResult(result, {WSAEADDRINUSE})) {
        return false;
    }
    RefreshLocalBinding();
    return true;
}

bool TIdSocketHandle::BindInPortRange()
{
    for (int port = ClientPortMax; port >= ClientPortMin; --port) {
        Port = port;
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

int TIdSocketHandle::ConnectToPeerWithin(int family, int timeoutMs, bool& timedOut)
{
    timedOut = false;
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

    const bool race =
        remoteAddresses_.size() > 1 || TIdStack::AddressFamily(remoteAddress_) != family_;
    const int result =
        race ? ConnectToAny(s, timeoutMs, timedOut)
             : SocketStack->SockConnectWithWake(s, family, remoteAddress_, remotePort_, wakeFd_,
                                                timeoutMs, &timedOut);
    if (result != IdSocketError) {
        RefreshLocalBinding();
        RefreshRemoteBinding();
    }
    return result;
}

int TIdSocketHandle::ConnectToAny(TIdSocket s, int timeoutMs, bool& timedOut)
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
    std::vector<int> families; // of each attempt in progress
    // Closes the sockets of this race but `keep`; this handle's own socket stays open.
    auto closeAttempts = [&](TIdSocket keep) {
        for (TIdSocket a : attempts) {
            if (a != keep && a != s) {
                SocketStack->SockClose(a);
            }
        }
        attempts.clear();
        families.clear();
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
                SocketStack->SockSetBlocking(a, false);
                if (SocketStack->SockConnect(a, family, address, remotePort_) == 0) {
                    attempts.push_back(a);
                    families.push_back(family);
                    winner = a;
                    winnerFamily = family;
                    break;
                }
                error = SocketStack->SockLastError();
                if (error == WSAEINPROGRESS || error == WSAEWOULDBLOCK) {
                    attempts.push_back(a);
                    families.push_back(family);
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
        TIdSocketVector wakeList{wakeFd_};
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
                break;
            }
            lastError = error;
            attempts.erase(at);
            families.erase(families.begin() + static_cast<std::ptrdiff_t>(index));
            if (a != s) {
                SocketStack->SockClose(a);
            }
            nextStart = Clock::now(); // RFC 8305 section 5: a failure starts the next one
        }
    }

    closeAttempts(winner);
    SocketStack->SockSetBlocking(winner, true);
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
    if (coarse < 0 || (coarse == 0 && timeoutMs != TimeoutInfinite)) {
        TIdSocketVector readList{osSocket_.load()};
        if (SocketStack->SockSelect(&readList, nullptr, nullptr, timeoutMs) != 1) {
            ws2::WSASetLastError(WSAEWOULDBLOCK);
            return IdSocketError;
        }
        return SocketStack->SockRecv(osSocket_, buffer, length, 0);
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
    const TIdSocket accepted = SocketStack->SockAccept(listening, address, port);
    if (SocketStack->CheckSocketResult(accepted == IdInvalidSocket ? IdSocketError : 0,
                                       {WSAEINTR, WSAENOTSOCK})) {
        return false;
    }
    {
        std::lock_guard lock(connectLock_);
        osSocket_ = accepted;
        allocated_ = true;
    }
    RefreshLocalBinding();
    RefreshRemoteBinding();
    return true;
}

void TIdSocketHandle::RefreshLocalBinding()
{
    int family = 0;
    SocketStack->SockLocalName(osSocket_, family, IP, Port);
}

void TIdSocketHandle::RefreshRemoteBinding()
{
    int family = 0;
    SocketStack->SockPeerName(osSocket_, family, remoteAddress_, remotePort_);
}

void TIdSocketHandle::ClearBinding(bool withLocal)
{
    {
        std::lock_guard lock(connectLock_);
        allocated_ = false;
        osSocket_ = IdInvalidSocket;
    }
    if (withLocal) {
        IP.clear();
        Port = 0;
    }
    remoteAddress_.clear();
    remotePort_ = 0;
    remoteAddresses_.clear();
}

} // namespace hostrix
