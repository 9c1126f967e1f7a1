/// @file
/// An I/O handler whose peer is a script in memory, for tests, fuzz targets and for running
/// the connection's readers over bytes that are already at hand.
#pragma once

#include "IdIOHandler.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace hostrix {

/// A connection to a peer that sends what is fed to it: bytes, its orderly close or a socket
/// error, in the order they were fed. A receive gives bytes of one fed block only, and at
/// most `Fragment` of them, so a test controls where the input is cut. Nothing ever waits:
/// when nothing has been fed, a wait ends at once as if its time had passed (a read
/// time-out), and a receive gives WSAEWOULDBLOCK. What the client sends is kept in `Sent`.
/// Not for use by several threads at once.
class TIdMemoryIOHandler : public TIdIOHandler
{
public:
    explicit TIdMemoryIOHandler(TComponent* AOwner = nullptr);
    ~TIdMemoryIOHandler() override;

    /// Bytes the peer sends after what was fed before (an empty text adds nothing).
    void Feed(const std::string& ABytes);
    /// The peer's orderly close after what was fed before: from then on every receive gives
    /// 0, also after a new connect, until Clear.
    void FeedClose();
    /// A receive that fails with the socket error `AError` (a Winsock number), after what was
    /// fed before.
    void FeedError(int AError);
    /// Drops whatever was fed and not yet received, and the peer's close.
    void Clear();
    /// Whether something fed (bytes, the close or an error) is still to be received.
    bool Pending() const;

    void CloseHandler() override;
    /// Opens the connection; the fed input stays where it stands.
    void EstablishConnection(const std::string& AHost, int APort, const std::string& ABoundIP,
                             int ABoundPort, int ABoundPortMin, int ABoundPortMax,
                             int ATimeout) override;
    bool HandlerConnected() override;
    /// Whether something fed is there to be received; never waits. Raises
    /// EIdConnClosedGracefully when the handler is closed.
    bool AwaitReadable(int ATimeout) override;
    /// Raises EIdClosedSocket "Disconnected." when the handler is closed.
    int ReceiveRaw(void* ABuffer, int ALength) override;
    int ReceiveRawIfReady(void* ABuffer, int ALength) override;
    /// Keeps the bytes in `Sent`, then calls OnSend. Raises EIdClosedSocket "Disconnected."
    /// when the handler is closed.
    int SendRaw(const void* ABuffer, int ALength) override;

    /// The most bytes one receive gives; 0 or less: a whole fed block, as far as the
    /// caller's buffer takes it.
    int Fragment = 0;
    /// Whether the connection is open: EstablishConnection opens it, CloseHandler closes it.
    bool Connected = false;
    /// How many times EstablishConnection ran.
    int Connects = 0;
    /// Every byte the client sent, over all connections.
    std::string Sent;
    /// After each connect, so that a script can start afresh (for example with Clear).
    std::function<void(TIdMemoryIOHandler* ASender)> OnConnect;
    /// After each send, with the bytes of that send, so that a script can answer a request
    /// once the whole of it has arrived.
    std::function<void(TIdMemoryIOHandler* ASender, const std::string& ABytes)> OnSend;

private:
    struct TEntry
    {
        std::string Bytes; ///< empty: the close (Error 0) or a failing receive
        int Error = 0;
    };
    std::deque<TEntry> input_;
    std::size_t at_ = 0; ///< bytes of the first entry already received
    bool peerClosed_ = false;
};

} // namespace hostrix
