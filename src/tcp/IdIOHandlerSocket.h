/// @file
/// The I/O handler that carries a connection's bytes over one TCP socket, and the worker
/// thread that runs a connect with a time-out.
#pragma once

#include "../socket/IdSocketHandle.h"
#include "../socks/IdSocks.h"
#include "IdIOHandler.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hostrix {

/// Runs one connect of a socket handle on its own thread. The thread sets its terminated
/// flag when the connect has ended; FailureText then holds the message of the failure that
/// ended it (empty after a success, or when the connect was abandoned because the socket was
/// closed under it).
class TIdConnectThread
{
public:
    /// Made suspended; Start runs the connect.
    explicit TIdConnectThread(TIdSocketHandle* ASocket);
    /// Requests termination and waits for the thread's end.
    ~TIdConnectThread();
    TIdConnectThread(const TIdConnectThread&) = delete;
    TIdConnectThread& operator=(const TIdConnectThread&) = delete;

    void Start();
    /// Sets the terminated flag; the running connect is ended by closing its socket.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    /// Waits until the terminated flag is set or `AMilliseconds` have passed (0 or less: no
    /// wait); gives the flag.
    bool WaitForTerminated(int AMilliseconds);
    /// Waits for the thread's end.
    void WaitFor();

    TIdSocketHandle* SocketToConnect = nullptr;
    /// Read these only after Terminated() was seen true. Failed() also tells a failure
    /// whose message was empty.
    std::string FailureText;
    bool Failed() const { return failed_; }

private:
    void Execute();

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ended_;
    std::atomic<bool> terminated_{false};
    bool failed_ = false;
};

/// The I/O handler that carries a connection's bytes over one TCP socket; with SocksInfo()
/// naming a SOCKS version, its connect goes to the SOCKS proxy and negotiates the connection
/// to the target there.
///
/// A client makes one of its own when none is assigned; assign one (TIdTCPConnection::
/// SetIOHandler) to set SOCKS or TLS (TIdSSLIOHandlerSocket). One thread at a time.
class TIdIOHandlerSocket : public TIdIOHandler
{
public:
    explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
    /// Frees the private SOCKS settings, then the socket handle (which closes its socket).
    ~TIdIOHandlerSocket() override;

    /// Closes the socket.
    void CloseHandler() override;
    /// Opens, binds, resolves and connects: a time-out of TimeoutDefault or 0 connects on the
    /// calling thread; any other value on a connect thread with that limit (TimeoutInfinite:
    /// none). EIdConnectException for a failed threaded connect, EIdConnectTimeout "Connect
    /// timed out." when the limit passed.
    void EstablishConnection(const std::string& AHost, int APort, const std::string& ABoundIP,
                             int ABoundPort, int ABoundPortMin, int ABoundPortMax,
                             int ATimeout) override;
    bool HandlerConnected() override;
    /// Makes the socket handle, or clears it for reuse.
    void OpenHandler() override;
    bool AwaitReadable(int ATimeout) override;
    /// EIdClosedSocket "Disconnected." without an open socket.
    int ReceiveRaw(void* ABuffer, int ALength) override;
    /// Receives without waiting only while the bytes are the socket's own (SendsPlainBytes)
    /// and no anti-freeze hook is in use (the hook runs after each wait).
    int ReceiveRawIfReady(void* ABuffer, int ALength) override;
    /// Under the same conditions, the wait is the receive's own (the socket's receive
    /// time-out): one system call where a wait and a receive would take two.
    int ReceiveRawWithin(void* ABuffer, int ALength, int ATimeout) override;
    int SendRaw(const void* ABuffer, int ALength) override;
    /// Whether bytes go onto the socket as they are, so that a whole-file send may bypass
    /// the handler.
    virtual bool SendsPlainBytes() const { return true; }

    /// Null until the first OpenHandler.
    TIdSocketHandle* SocketBinding() const { return socketBinding_.get(); }

    /// The SOCKS settings in use. Outside design state, reading them while none are set
    /// makes private settings (no proxy, port 1080).
    TIdSocksInfo* SocksInfo();
    /// Settings with a component owner are used by reference; settings without one are
    /// copied into the private settings. Null clears the reference.
    void SetSocksInfo(TIdSocksInfo* AValue);

    /// Off sets TCP_NODELAY on the socket.
    bool UseNagle = true;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    /// Connects SocketBinding on a connect thread, waiting at most `ATimeout` ms.
    void ConnectWithTimeout(int ATimeout);
    /// The same connect, waited for on the calling thread; used when no anti-freeze hook is
    /// in use.
    void ConnectWithin(int ATimeout);

private:
    std::unique_ptr<TIdSocketHandle> socketBinding_;
    std::unique_ptr<TIdSocksInfo> privateSocks_;
    TIdSocksInfo* socksInfo_ = nullptr;
};

} // namespace hostrix
