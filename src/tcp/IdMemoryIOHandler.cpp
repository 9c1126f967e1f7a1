/*
 * Plays the peer from a queue: the feeding methods append entries and ReceiveRaw consumes them
 * from the front. An entry with bytes is data, one without is an event, either the close or a
 * socket error. A block that is only partly received stays at the front, with at_ marking how far
 * it has been read. The close is remembered after its entry is gone, so an empty queue then reads
 * as ended instead of as nothing yet.
 */
#include "tcp/IdMemoryIOHandler.h"

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "socket/IdWinSock2.h"

#include <algorithm>
#include <cstring>

namespace hostrix {

TIdMemoryIOHandler::TIdMemoryIOHandler(TComponent* AOwner) : TIdIOHandler(AOwner)
{
}

TIdMemoryIOHandler::~TIdMemoryIOHandler()
{
    TIdMemoryIOHandler::CloseHandler();
}

void TIdMemoryIOHandler::Feed(const std::string& ABytes)
{
    // An empty block would look like the entry of FeedClose and end the input.
    if (!ABytes.empty()) {
        input_.push_back({ABytes, 0});
    }
}

void TIdMemoryIOHandler::FeedClose()
{
    input_.push_back({});
}

void TIdMemoryIOHandler::FeedError(int AError)
{
    input_.push_back({{}, AError});
}

void TIdMemoryIOHandler::Clear()
{
    input_.clear();
    // The offset belongs to the front entry; left standing, it would skip bytes of the next block
    // fed.
    at_ = 0;
    peerClosed_ = false;
}

bool TIdMemoryIOHandler::Pending() const
{
    return !input_.empty();
}

void TIdMemoryIOHandler::CloseHandler()
{
    Connected = false;
}

void TIdMemoryIOHandler::EstablishConnection(const std::string&, int, const std::string&, int, int,
                                             int, int)
{
    Connected = true;
    ++Connects;
    if (OnConnect) {
        OnConnect(this);
    }
}

bool TIdMemoryIOHandler::HandlerConnected()
{
    return Connected;
}

bool TIdMemoryIOHandler::AwaitReadable(int)
{
    if (!Connected) {
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
    // A queued close or error counts as readable too, since the receive that reports it does not
    // wait.
    return !input_.empty() || peerClosed_;
}

int TIdMemoryIOHandler::ReceiveRaw(void* ABuffer, int ALength)
{
    if (!Connected) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    if (input_.empty()) {
        if (peerClosed_) {
            return 0;
        }
        ws2::WSASetLastError(WSAEWOULDBLOCK);
        return IdSocketError;
    }
    TEntry& next = input_.front();
    if (next.Bytes.empty()) {
        // Copied out first, because pop_front destroys the entry that next refers to.
        const int error = next.Error;
        input_.pop_front();
        if (error != 0) {
            ws2::WSASetLastError(error);
            return IdSocketError;
        }
        peerClosed_ = true;
        return 0;
    }
    // With a 10-byte block, at_ 4, ALength 8 and Fragment 3, the 6 bytes left are cut to 3 and at_
    // becomes 7; the following receive takes the last 3 and drops the block.
    std::size_t n =
        std::min(static_cast<std::size_t>(std::max(0, ALength)), next.Bytes.size() - at_);
    if (Fragment > 0) {
        n = std::min(n, static_cast<std::size_t>(Fragment));
    }
    std::memcpy(ABuffer, next.Bytes.data() + at_, n);
    at_ += n;
    if (at_ == next.Bytes.size()) {
        input_.pop_front();
        at_ = 0;
    }
    return static_cast<int>(n);
}

int TIdMemoryIOHandler::ReceiveRawIfReady(void* ABuffer, int ALength)
{
    // A closed handler gives ReceiveWouldWait here, where ReceiveRaw would throw.
    if (!Connected || (input_.empty() && !peerClosed_)) {
        return ReceiveWouldWait;
    }
    return ReceiveRaw(ABuffer, ALength);
}

int TIdMemoryIOHandler::SendRaw(const void* ABuffer, int ALength)
{
    if (!Connected) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    const std::string bytes(static_cast<const char*>(ABuffer),
                            static_cast<std::size_t>(std::max(0, ALength)));
    // Recorded before OnSend, so a script looking at Sent finds this send included.
    Sent += bytes;
    if (OnSend) {
        OnSend(this, bytes);
    }
    return ALength;
}

} // namespace hostrix
