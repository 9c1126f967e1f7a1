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
}

void TIdSocketHandle::OpenSocket(int type, int protocol)
{
    ShutAndClose();
    const TIdSocket s = SocketStack->NewSocketHandle(type, protocol);
    std::lock_guard lock(connectLock_);
    osSocket_ = s;
    allocated_ = true;
    receiveTimeout_ = 0;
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
    const int result = SocketStack->SockBind(osSocket_, Id_PF_INET, IP, Port);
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

    const int result = SocketStack->SockConnectWithWake(s, family, remoteAddress_, remotePort_,
                                                        wakeFd_, timeoutMs, &timedOut);
    if (result != IdSocketError) {
        RefreshLocalBinding();
        RefreshRemoteBinding();
    }
    return result;
}

void TIdSocketHandle::SetRemote(const std::string& address, int port)
{
    remoteAddress_ = address;
    remotePort_ = port;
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
}

} // namespace hostrix
