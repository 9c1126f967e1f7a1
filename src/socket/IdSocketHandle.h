/// @file
/// One socket with its two endpoints. Every platform call goes through SocketStack, which a
/// live TIdComponent keeps in existence.
#pragma once

#include "IdStack.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace hostrix {

class TIdSocketHandle
{
public:
    /// No socket, no endpoints, no port range.
    TIdSocketHandle();
    /// Closes the socket.
    virtual ~TIdSocketHandle();
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    /// Copies IP, Port, RemoteAddress and RemotePort; the socket and port range stay.
    void Assign(const TIdSocketHandle& source);

    /// Closes any open socket and opens a new one of the Internet family (or `family`); the
    /// endpoints are left as they are. EIdInvalidSocket when no socket can be made. The
    /// socket is made non-blocking (and close-on-exec) in the same call, as the connect needs
    /// it; ReceiveData and SendData then give -1 with 10035 (WSAEWOULDBLOCK) where a blocking
    /// socket would wait, and ReceiveWithin waits as for any socket.
    void OpenSocket(int type = Id_SOCK_STREAM, int protocol = 0, int family = Id_PF_INET);
    /// Marks the handle closed first, then shuts the sending side down and closes the socket.
    /// A connect running on another thread is abandoned and has returned before the socket
    /// is closed, so that no thread uses the descriptor after it is released.
    virtual void ShutAndClose();
    /// Makes ShutAndClose end the connection with a reset (SO_LINGER of 0) and without the
    /// orderly shutdown of the sending side before it, until the next OpenSocket: for a
    /// connection whose exchange is over, and where no TIME_WAIT is to stay behind.
    void ResetOnClose();
    /// Binds to IP and Port, or, when Port is 0 and a range is set, to the highest free port
    /// of ClientPortMin..ClientPortMax. Raises EIdCouldNotBindSocket (fixed port in use),
    /// EIdInvalidPortRange (reversed range; nothing is tried) or EIdCanNotBindPortInRange
    /// (every port in use; Port is then ClientPortMin).
    void BindLocal();
    /// Connects to RemoteAddress:RemotePort; on success both endpoints are read from the
    /// socket when they are next read (IP, Port, RemoteAddress, RemotePort). The platform
    /// result is returned untested (-1 with the error in SockLastError). The connect can be
    /// abandoned by ShutAndClose from another thread: it then returns -1 with 10009.
    /// With several remote addresses (SetRemoteAddresses), or one of the other family than
    /// the socket's, the connect races them (RFC 8305): each next address is tried 250 ms
    /// after the one before, or at once when every attempt so far failed; the first to
    /// connect becomes this handle's socket and the others are closed. When all fail, the
    /// error is the last failure's. Further sockets are bound as BindLocal bound this one and
    /// get the options set on it.
    virtual int ConnectToPeer(int family = Id_PF_INET);
    /// As ConnectToPeer, but the connect waits at most `timeoutMs` (TimeoutInfinite: no
    /// limit); when that passes first, -1 with 10060 (WSAETIMEDOUT) and `timedOut` set.
    /// Without `interruptible` the wait needs no wake-up descriptor of its own, and the
    /// caller promises that no other thread closes the handle while it runs.
    int ConnectToPeerWithin(int family, int timeoutMs, bool& timedOut, bool interruptible = true);
    /// One remote address.
    void SetRemote(const std::string& address, int port);
    /// Several remote addresses (dotted or IPv6 text), tried in this order with the families
    /// interleaved (RFC 8305 section 4); RemoteAddress is the first to be tried until a
    /// connect succeeds.
    void SetRemoteAddresses(const std::vector<std::string>& addresses, int port);
    /// The addresses in the order of RFC 8305 section 4: the family of the first address
    /// first, then the other family, alternating, each family in its given order.
    static std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses);
    /// True when the socket is readable (data, or the peer's orderly close) within `timeoutMs`
    /// (TimeoutInfinite: no limit, 0: poll). A handle without a socket raises
    /// EIdConnClosedGracefully. Consults the anti-freeze hook.
    bool WaitReadable(int timeoutMs);
    /// Platform results, untested: byte count, 0 at an orderly close, -1 on failure.
    int ReceiveData(void* buffer, int length, int flags = 0);
    /// As ReceiveData, but without waiting: -1 with 10035 (WSAEWOULDBLOCK) in SockLastError
    /// when nothing has arrived.
    int ReceiveAvailable(void* buffer, int length);
    /// As ReceiveData, but the wait for the first byte lasts at most `timeoutMs` (TimeoutInfinite:
    /// no limit; 0: no wait at all), mostly in the receive itself (the socket's receive
    /// time-out, set only when it differs from the one set before): -1 with 10035
    /// (WSAEWOULDBLOCK) in SockLastError when nothing arrived within it.
    int ReceiveWithin(void* buffer, int length, int timeoutMs);
    int SendData(const void* buffer, int length, int flags = 0);
    virtual int ReceiveFrom(void* buffer, int length, int flags, std::string& address, int& port);
    /// EIdSocketError when the option cannot be set.
    void SetOption(int level, int name, const void* value, int length);
    /// Takes the next connection of a listening socket; false when the wait was interrupted
    /// (10004) or the listening socket is gone (10038).
    bool AcceptFrom(TIdSocket listening);
    /// Read the endpoints from the socket; EIdSocketError on failure.
    void RefreshLocalBinding();
    void RefreshRemoteBinding();
    /// For a handle that is freed right after its socket closes: the endpoints that a
    /// connect left unread are not read at the close, as nobody can read them after it.
    /// Until the next OpenSocket.
    void ForgetEndpointsAtClose() { endpointsAfterClose_ = false; }
    /// True while the socket was made non-blocking by OpenSocket and is still so.
    bool NonBlocking() const { return nonBlocking_; }
    /// Waits until the socket can take more bytes (TimeoutInfinite: no limit); false on a
    /// time-out or a failing wait.
    bool WaitWritable(int timeoutMs);
    /// Forgets the socket (without closing it) and the remote endpoint, and with `withLocal`
    /// the local one too.
    void ClearBinding(bool withLocal = true);

    TIdSocket OsSocket() const { return osSocket_.load(); }
    /// The family of the socket last opened.
    int Family() const { return family_; }
    bool Allocated() const { return allocated_.load(); }
    /// The peer's endpoint. After a connect it is read from the socket when it is first read
    /// (or when the socket closes), not by the connect itself.
    const std::string& RemoteAddress() const;
    int RemotePort() const;
    /// The local endpoint: the address to bind (dotted or IPv6 text; empty = any address)
    /// and the port (0 = the system's choice); after a bind or connect, the endpoint bound,
    /// read as RemoteAddress is.
    const std::string& IP() const;
    void SetIP(const std::string& value)
    {
        ip_ = value;
        localPending_ = false;
    }
    int Port() const;
    void SetPort(int value)
    {
        port_ = value;
        localPending_ = false;
    }

    int ClientPortMin = 0; ///< local port range; 0 = none
    int ClientPortMax = 0;
    /// A bind to port 0 (no range) leaves the port to the connect that follows, which picks
    /// it by the connection's four-tuple instead of a port free of every socket (Linux
    /// IP_BIND_ADDRESS_NO_PORT); Port shows it after the connect. A socket with nothing to
    /// bind (any address, port 0) is then not bound at all, which is the same to the kernel.
    /// Only for a socket that connects next.
    bool DeferPortToConnect = false;

private:
    bool TryBindOnce();
    bool BindInPortRange();
    /// The connect of ConnectToPeerWithin without a wake-up.
    int ConnectOnThisThread(int family, int timeoutMs, bool& timedOut);
    /// Connects `s` (this handle's socket, or the invalid one) to the remote addresses;
    /// `wakeFd` (-1: none) abandons the connect when it becomes readable.
    int ConnectSocket(TIdSocket s, int family, int timeoutMs, bool& timedOut, int wakeFd);
    /// The race of ConnectToPeerWithin over several addresses; `s` is this handle's socket.
    int ConnectToAny(TIdSocket s, int timeoutMs, bool& timedOut, int wakeFd);
    /// A new socket of `family` bound and set up as this handle's socket was; IdInvalidSocket
    /// with the Winsock error in `error` when that fails.
    TIdSocket OpenLikeThis(int family, std::int32_t& error);

    struct TOption
    {
        int level;
        int name;
        std::string value;
    };

    /// Fixes the endpoints a connect left unread before the socket is closed.
    void KeepPendingEndpoints();
    /// Reads the endpoints a connect left unread, while the socket is open.
    void ReadLocalEndpoint() const;
    void ReadRemoteEndpoint() const;
    /// Asks the socket for its local (`ALocal`) or peer endpoint; false, leaving both
    /// untouched, when it cannot tell.
    bool AskEndpoint(bool ALocal, std::string& AAddress, int& APort) const;

    std::atomic<TIdSocket> osSocket_{IdInvalidSocket};
    mutable std::string ip_;
    mutable int port_ = 0;
    mutable bool localPending_ = false;
    mutable bool remotePending_ = false;
    bool endpointsAfterClose_ = true;
    bool nonBlocking_ = false;
    bool resetOnClose_ = false;
    /// Receive waits on this socket so far: the first one polls, as the socket is
    /// non-blocking; a second shows a longer exchange, which then runs blocking.
    int receiveWaits_ = 0;
    std::atomic<bool> allocated_{false};
    mutable std::string remoteAddress_;
    mutable int remotePort_ = 0;
    std::vector<std::string> remoteAddresses_; ///< in the order they are tried
    int family_ = Id_PF_INET;
    int type_ = Id_SOCK_STREAM;
    int protocol_ = 0;
    /// What BindLocal was asked for (IP and Port change when it binds), and the options set
    /// since the socket was opened: both are repeated on the further sockets of a race.
    bool bound_ = false;
    std::string boundIPAsked_;
    int boundPortAsked_ = 0;
    std::vector<TOption> options_;
    /// The receive time-out set on the open socket (ms; 0: none, as a new socket has).
    int receiveTimeout_ = 0;

    /// A connect in progress, and the descriptor that wakes it when the socket is closed.
    std::mutex connectLock_;
    std::condition_variable connectEnded_;
    bool connecting_ = false;
    int wakeFd_ = -1;
};

} // namespace hostrix
