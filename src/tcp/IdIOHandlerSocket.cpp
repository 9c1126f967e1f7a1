#include "tcp/IdIOHandlerSocket.h"

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "tcp/IdAddressMap.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace hostrix {

namespace {

// The longest single wait of a threaded connect between two looks at the worker.
constexpr int kConnectPollStep = 125;
// A connect without a time-out while the anti-freeze hook is in use.
constexpr int kHookedConnectTimeout = 120000;

} // namespace

// TIdConnectThread

TIdConnectThread::TIdConnectThread(TIdSocketHandle* ASocket) : SocketToConnect(ASocket)
{
}

TIdConnectThread::~TIdConnectThread()
{
    Terminate();
    WaitFor();
}

void TIdConnectThread::Start()
{
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error& e) {
        throw EIdConnectException(std::string(e.what()));
    }
}

void TIdConnectThread::Terminate()
{
    std::lock_guard lock(lock_);
    terminated_ = true;
}

bool TIdConnectThread::WaitForTerminated(int AMilliseconds)
{
    if (AMilliseconds > 0) {
        std::unique_lock lock(lock_);
        ended_.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                        [this] { return terminated_.load(); });
    }
    return terminated_;
}

void TIdConnectThread::WaitFor()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TIdConnectThread::Execute()
{
    try {
        const int result = SocketToConnect->ConnectToPeer(Id_PF_INET);
        // 10009 and 10038: the socket was closed under the connect, which was abandoned.
        SocketStack->CheckSocketResult(result, {WSAEBADF, WSAENOTSOCK});
    } catch (const std::exception& e) {
        FailureText = e.what();
        failed_ = true;
    }
    {
        std::lock_guard lock(lock_);
        terminated_ = true;
    }
    ended_.notify_all();
}

// TIdIOHandlerSocket

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner)
{
}

TIdIOHandlerSocket::~TIdIOHandlerSocket()
{
    if (socksInfo_ != nullptr && socksInfo_->AttachedHandler == this) {
        socksInfo_->AttachedHandler = nullptr;
    }
    socksInfo_ = nullptr;
    privateSocks_.reset();
    socketBinding_.reset();
}

void TIdIOHandlerSocket::CloseHandler()
{
    if (socketBinding_ != nullptr) {
        socketBinding_->ShutAndClose();
    }
}

bool TIdIOHandlerSocket::HandlerConnected()
{
    return socketBinding_ != nullptr && socketBinding_->Allocated();
}

void TIdIOHandlerSocket::OpenHandler()
{
    if (socketBinding_ == nullptr) {
        socketBinding_ = std::make_unique<TIdSocketHandle>();
    } else {
        socketBinding_->ClearBinding(true);
    }
}

bool TIdIOHandlerSocket::AwaitReadable(int ATimeout)
{
    if (socketBinding_ == nullptr) {
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
    return socketBinding_->WaitReadable(WithinDeadline(ATimeout));
}

int TIdIOHandlerSocket::ReceiveRaw(void* ABuffer, int ALength)
{
    if (!HandlerConnected()) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    // The socket of OpenSocket is non-blocking; a receive here waits as a blocking one would.
    for (;;) {
        const int n = socketBinding_->ReceiveData(ABuffer, ALength, 0);
        if (n != IdSocketError || !socketBinding_->NonBlocking() ||
            SocketStack->SockLastError() != WSAEWOULDBLOCK) {
            return n;
        }
        socketBinding_->WaitReadable(TimeoutInfinite);
    }
}

int TIdIOHandlerSocket::ReceiveRawIfReady(void* ABuffer, int ALength)
{
    if (!SendsPlainBytes() || !HandlerConnected() || HookInUse()) {
        return ReceiveWouldWait;
    }
    const int n = socketBinding_->ReceiveAvailable(ABuffer, ALength);
    if (n == IdSocketError && SocketStack->SockLastError() == WSAEWOULDBLOCK) {
        return ReceiveWouldWait;
    }
    return n;
}

int TIdIOHandlerSocket::ReceiveRawWithin(void* ABuffer, int ALength, int ATimeout)
{
    // Negative time-outs other than TimeoutInfinite keep the wait's own handling.
    if (!SendsPlainBytes() || !HandlerConnected() || HookInUse() ||
        (ATimeout < 0 && ATimeout != TimeoutInfinite)) {
        return TIdIOHandler::ReceiveRawWithin(ABuffer, ALength, ATimeout);
    }
    const int n = socketBinding_->ReceiveWithin(ABuffer, ALength, WithinDeadline(ATimeout));
    if (n == IdSocketError && SocketStack->SockLastError() == WSAEWOULDBLOCK) {
        return ReceiveWouldWait;
    }
    return n;
}

int TIdIOHandlerSocket::SendRaw(const void* ABuffer, int ALength)
{
    if (!HandlerConnected()) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    // As a blocking send: a full send buffer waits until the peer has taken bytes.
    for (;;) {
        const int n = socketBinding_->SendData(ABuffer, ALength, 0);
        if (n != IdSocketError || !socketBinding_->NonBlocking() ||
            SocketStack->SockLastError() != WSAEWOULDBLOCK) {
            return n;
        }
        if (!socketBinding_->WaitWritable(TimeoutInfinite)) {
            return n;
        }
    }
}

void TIdIOHandlerSocket::EstablishConnection(const std::string& AHost, int APort,
                                             const std::string& ABoundIP, int ABoundPort,
                                             int ABoundPortMin, int ABoundPortMax, int ATimeout)
{
    TIdSocksInfo* socks = SocksInfo();
    const bool viaProxy = socks != nullptr && socks->Version != svNoSocks;
    const std::string& host = viaProxy ? socks->Host : AHost;
    const int port = viaProxy ? socks->Port : APort;

    // Addresses given for the pair come first; without them the host text names the family
    // of the socket bound below (IPv4 for a name), and a race opens sockets of the other.
    const std::vector<std::string>* given =
        AddressMap != nullptr ? AddressMap->Find(host, port) : nullptr;
    const std::string bare = TIdStack::WithoutBrackets(host);
    const int family = given != nullptr                ? TIdStack::AddressFamily(given->front())
                       : TIdStack::IsIPv6Address(bare) ? Id_PF_INET6
                                                       : Id_PF_INET;

    if (socketBinding_ == nullptr) {
        OpenHandler();
    }
    TIdSocketHandle& binding = *socketBinding_;
    binding.OpenSocket(Id_SOCK_STREAM, 0, family);
    binding.SetIP(ABoundIP);
    binding.SetPort(ABoundPort);
    binding.ClientPortMin = ABoundPortMin;
    binding.ClientPortMax = ABoundPortMax;
    binding.DeferPortToConnect = true;
    binding.BindLocal();

    std::vector<std::string> addresses;
    if (given != nullptr) {
        addresses = *given;
    } else {
        if (!SocketStack->IsIPAddress(host)) {
            ReportStatus(hsResolving, {host});
        }
        addresses = SocketStack->ResolveHostAddresses(host);
    }
    if (addresses.size() == 1) {
        binding.SetRemote(addresses.front(), port);
    } else {
        binding.SetRemoteAddresses(addresses, port);
    }
    if (!UseNagle) {
        const std::int32_t noDelay = 1;
        binding.SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    ReportStatus(hsConnecting, {binding.RemoteAddress()});

    if (ATimeout == TimeoutDefault || ATimeout == 0) {
        if (HookInUse()) {
            ConnectWithTimeout(kHookedConnectTimeout);
        } else {
            // Only this thread uses the handler meanwhile: the connect needs no wake-up.
            bool timedOut = false;
            SocketStack->CheckSocketResult(
                binding.ConnectToPeerWithin(Id_PF_INET, TimeoutInfinite, timedOut, false));
        }
    } else if (HookInUse()) {
        ConnectWithTimeout(ATimeout);
    } else {
        ConnectWithin(ATimeout);
    }

    if (viaProxy) {
        // Settings shared by several handlers negotiate over the socket of the one connecting.
        socks->AttachedHandler = this;
        socks->NegotiateSocks(AHost, APort);
    }
}

void TIdIOHandlerSocket::ConnectWithTimeout(int ATimeout)
{
    // Time-outs below TimeoutInfinite have no meaning of their own; they wait without limit.
    const bool unlimited = ATimeout <= TimeoutInfinite;
    TIdConnectThread thread(socketBinding_.get());
    // Whatever leaves this function early, a worker still connecting is stopped by closing
    // its socket, so that waiting for it below is short.
    struct TStopWorker
    {
        TIdIOHandlerSocket& handler;
        TIdConnectThread& worker;
        ~TStopWorker()
        {
            if (!worker.Terminated()) {
                worker.Terminate();
                handler.CloseHandler();
            }
        }
    } stopWorker{*this, thread};
    thread.Start();

    int step = kConnectPollStep;
    if (HookInUse()) {
        if (TIdAntiFreezeBase* hook = ActiveAntiFreeze.load()) {
            step = std::min(hook->IdleTimeOut, kConnectPollStep);
        }
    }
    step = std::max(step, 1);
    // Each step ends early once the worker has finished, so a connect returns as soon as it
    // completes.
    int remaining = unlimited ? step + 1 : ATimeout;
    while (remaining > step) {
        thread.WaitForTerminated(step);
        remaining = unlimited ? step + 1 : remaining - step;
        RunHook(true, false);
        if (thread.Terminated()) {
            remaining = 0;
            break;
        }
    }
    thread.WaitForTerminated(remaining);

    if (thread.Terminated()) {
        thread.WaitFor();
        if (thread.Failed()) {
            throw EIdConnectException(thread.FailureText);
        }
        return;
    }
    thread.Terminate();
    CloseHandler();
    thread.WaitFor();
    throw EIdConnectTimeout(RSConnectTimeout);
}

void TIdIOHandlerSocket::ConnectWithin(int ATimeout)
{
    // Without a hook to run between steps nothing needs the calling thread during the
    // connect, so it waits for the connect itself (one non-blocking connect and one wait)
    // instead of a worker thread: a survey of many hosts then runs one thread a query.
    // The outcomes are those of the threaded connect.
    bool timedOut = false;
    try {
        const int result = socketBinding_->ConnectToPeerWithin(
            Id_PF_INET, ATimeout <= TimeoutInfinite ? TimeoutInfinite : ATimeout, timedOut, false);
        if (!timedOut) {
            SocketStack->CheckSocketResult(result);
        }
    } catch (const std::exception& e) {
        throw EIdConnectException(std::string(e.what()));
    }
    if (timedOut) {
        CloseHandler();
        throw EIdConnectTimeout(RSConnectTimeout);
    }
}

TIdSocksInfo* TIdIOHandlerSocket::SocksInfo()
{
    if (socksInfo_ == nullptr && !ComponentState().Contains(csDesigning)) {
        privateSocks_ = std::make_unique<TIdSocksInfo>();
        socksInfo_ = privateSocks_.get();
        socksInfo_->AttachedHandler = this;
    }
    return socksInfo_;
}

void TIdIOHandlerSocket::SetSocksInfo(TIdSocksInfo* AValue)
{
    if (AValue == nullptr) {
        socksInfo_ = nullptr;
        return;
    }
    if (AValue->Owner() != nullptr) {
        socksInfo_ = AValue;
        privateSocks_.reset();
        AValue->FreeNotification(this);
    } else {
        if (privateSocks_ == nullptr) {
            privateSocks_ = std::make_unique<TIdSocksInfo>();
        }
        privateSocks_->Assign(AValue);
        socksInfo_ = privateSocks_.get();
    }
    socksInfo_->AttachedHandler = this;
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation Operation)
{
    TIdIOHandler::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == socksInfo_) {
        socksInfo_ = nullptr;
    }
}

} // namespace hostrix
