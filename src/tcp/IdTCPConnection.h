/// @file
/// The buffered, blocking TCP connection. Every byte goes through an I/O handler; an optional
/// intercept filters the bytes in both directions. Received bytes wait in InputQueue until a
/// read takes them; writes can be gathered in a write buffer and sent in one piece.
///
/// Time-outs are milliseconds: TimeoutDefault stands for ReadTimeout (whose 0 means no
/// limit), TimeoutInfinite waits without limit, and a time-out limits each single wait for
/// input, not a whole operation. A connection is used by one thread at a time.
#pragma once

#include "../core/IdComponent.h"
#include "../core/Streams.h"
#include "../socket/IdStack.h"
#include "IdBuffer.h"
#include "IdIOHandler.h"
#include "IdIntercept.h"
#include "IdRFCReply.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

class TIdIOHandlerSocket;

using TNotifyEvent = std::function<void(TComponent* Sender)>;

enum TIdMaxLineAction
{
    maException,
    maSplit
};

/// Raises an exception of one class with the given message (see RaiseExceptionOf).
using TIdExceptionClass = void (*)(const std::string& AMessage);

template <class E> [[noreturn]] void RaiseExceptionOf(const std::string& AMessage)
{
    throw E(AMessage);
}

/// The buffered, blocking TCP connection that every read and write goes through.
///
/// Time-outs are milliseconds. ReadTimeout bounds each single wait for input (0: no limit);
/// a read that waits longer raises EIdReadTimeout. A peer that closes while a read needs more
/// raises EIdConnClosedGracefully; a failed socket call raises EIdSocketError.
///
/// Thread-safety: a connection is used by one thread at a time.
class TIdTCPConnection : public TIdComponent
{
public:
    explicit TIdTCPConnection(TComponent* AOwner = nullptr);
    /// Closes the socket (CloseSocketOnly), frees an owned I/O handler, then the buffers.
    ~TIdTCPConnection() override;

    // --- Connection state

    /// Raises OnDisconnected.
    virtual void NotifyDisconnected();
    /// Drops all queued input and clears SocketClosed; run before each connect.
    virtual void ResetInputState();
    /// Notices a socket found closed: the first time, closes it and reports hsDisconnected
    /// and OnDisconnected. With `ARaiseIfDisconnected`, a disconnected connection raises
    /// EIdConnClosedGracefully when InputQueue is empty or `AIgnoreBuffer` is set.
    virtual void CheckPeerClosed(bool ARaiseIfDisconnected, bool AIgnoreBuffer);
    /// Whether a handler is assigned and connected (after CheckPeerClosed without raising).
    virtual bool IsConnected();
    /// Reports hsDisconnecting, closes the socket, frees an owned I/O handler, raises
    /// OnDisconnected and reports hsDisconnected, also when the connection was not open.
    /// Queued input and an open write buffer stay.
    virtual void CloseConnection();
    /// Marks the socket closed, detaches the intercept and closes the handler; reports and
    /// raises nothing.
    virtual void CloseSocketOnly();

    // --- Input

    /// Waits for input (within `ATimeout`), receives up to RecvBufferSize bytes, filters them
    /// and appends them to InputQueue. After a receive that filled its whole block, bytes
    /// that have already arrived are taken without the wait. Gives the number of bytes appended, 0
    /// when the connection closed, -1 on a time-out that does not raise (`ARaiseOnTimeout` clear).
    virtual int FillInputBuffer(bool ARaiseIfDisconnected, int ATimeout, bool ARaiseOnTimeout);
    /// The next line without its terminator. With the LF terminator a CR before it is dropped
    /// too. `AMaxLength` -1 means MaxLineLength and 0 no limit; a longer line raises
    /// EIdReadLnMaxLineLengthExceeded (maException) or comes in pieces of that length with
    /// LastLineSplit set (maSplit). An explicit time-out that passes, or a peer that closes
    /// in the middle of a line, gives the empty text with LastLineTimedOut set; with
    /// TimeoutDefault a silent peer raises EIdReadTimeout.
    virtual std::string ReadTextLine(const std::string& ATerminator = "\n",
                                     int ATimeout = TimeoutDefault, int AMaxLength = -1);
    /// The first line that is not empty after trimming, trimmed; at most `ATries` reads.
    std::string ReadNonEmptyLine(int ATries);
    /// Fills `ABuffer` with exactly `ACount` bytes, or raises.
    void ReadBytes(void* ABuffer, std::int64_t ACount);
    /// Four bytes, turned from network byte order when `AConvert` is set.
    std::int32_t ReadInt32(bool AConvert = true);
    /// Reads `ACount` bytes into `AStream` at its position; with `AReadUntilClosed`,
    /// everything until the peer closes. A count of -1 without `AReadUntilClosed` reads a
    /// 4-byte count (most significant byte first) first. The stream ends at its position
    /// afterwards, also after a failure.
    void ReadToStream(TStream* AStream, std::int64_t ACount = -1, bool AReadUntilClosed = false);
    /// Every byte until the peer closes (queued bytes included).
    virtual std::string ReadUntilClosed();
    /// What is queued after at most one receive, taken from InputQueue.
    std::string TakeBufferedInput();
    /// Appends what has arrived and notices a closed peer, without waiting.
    virtual void PollPeerClosed(bool ARaiseIfDisconnected);

    // --- Numeric replies of line protocols

    /// Reads a reply (one line, or "nnn-" lines up to the "nnn " line) into LastReply.
    void ReadReply();
    /// ReadReply, then CheckReplyCode with its code.
    virtual std::int32_t ReadCheckedReply(const std::vector<std::int32_t>& AAllowedCodes);
    /// The code, or RaiseReplyError when a non-empty list does not hold it.
    virtual std::int32_t CheckReplyCode(std::int32_t ACode,
                                        const std::vector<std::int32_t>& AAllowedCodes);
    /// WriteTextLine, then ReadCheckedReply.
    virtual std::int32_t SendCommand(const std::string& ACommand,
                                     const std::vector<std::int32_t>& AAllowedCodes);
    /// EIdProtocolReplyError with LastReply's code and its lines, each followed by CR LF.
    [[noreturn]] virtual void RaiseReplyError();
    /// The same text as the message of an exception of the given class.
    [[noreturn]] virtual void RaiseReplyError(TIdExceptionClass AClass);

    // --- Output

    /// Nothing for an empty text.
    virtual void WriteText(const std::string& AText);
    /// The text followed by CR LF.
    virtual void WriteTextLine(const std::string& AText);
    /// Appends to an open write buffer (unless `AWriteNow`), or sends all `ACount` bytes at
    /// once through the intercept and the handler. A closed connection raises
    /// EIdConnClosedGracefully before anything is buffered or sent.
    void WriteBytes(const void* ABuffer, std::int32_t ACount, bool AWriteNow = false);
    /// The value's four bytes, in network byte order when `AConvert` is set.
    void WriteInt32(std::int32_t AValue, bool AConvert = true);
    /// Sends the stream from its start (or its position) to its end (or `ASize` bytes), read
    /// in pieces of SendBufferSize; with `AWriteByteCount` the count goes first as 4 bytes.
    virtual void WriteFromStream(TStream* AStream, bool AFromStart = true,
                                 bool AWriteByteCount = false, std::int64_t ASize = 0);
    /// Sends a file's bytes; the number sent. EIdFileNotFound when there is no such file.
    virtual std::int32_t WriteFileContents(const std::string& AFileName,
                                           bool AAllowWholeFileSend = false);

    /// Opens an empty write buffer (dropping an open one) that sends `AThreshold` bytes
    /// whenever it holds at least that many; 0 or less never sends by itself.
    void StartWriteBuffering(std::int32_t AThreshold);
    /// Sends the first `ACount` buffered bytes (-1, or more than are buffered: all of them).
    void SendWriteBuffer(std::int32_t ACount = -1);
    /// Sends what is buffered and closes the write buffer, also when the send fails.
    void EndWriteBuffering();
    /// Empties the open write buffer, which stays open.
    void DiscardWriteBuffer();

    // --- Properties

    TIdIOHandler* IOHandler() const { return ioHandler_; }
    /// Frees an owned previous handler; the connection is told when the new one goes away.
    void SetIOHandler(TIdIOHandler* AHandler);
    /// The handler when it is a socket handler, else null.
    TIdIOHandlerSocket* SocketHandler() const { return socketHandler_; }
    TIdConnectionIntercept* Intercept() const { return intercept_; }
    void SetIntercept(TIdConnectionIntercept* AIntercept);

    TIdManagedBuffer& InputQueue() { return *inputQueue_; }
    TIdSimpleBuffer& ReceiveChunk() { return *receiveChunk_; }
    /// The open write buffer, or null.
    TIdSimpleBuffer* PendingOutput() { return pendingOutput_.get(); }
    TIdRFCReply& GreetingReply() { return *greetingReply_; }
    TIdRFCReply& LastReply() { return *lastReply_; }

    bool ASCIIFilter = false;
    /// Set once the socket was found closed.
    bool SocketClosed = false;
    /// Whether the connection frees its I/O handler (true for the one a connect made).
    bool OwnsIOHandler = false;
    /// What a line longer than MaxLineLength does: raise, or come in pieces.
    TIdMaxLineAction MaxLineAction = maException;
    /// The longest line a read takes, in bytes, without its line end.
    int MaxLineLength = 16384;
    /// Raised when the connection has been closed.
    TNotifyEvent OnDisconnected;
    bool LastLineSplit = false;
    bool LastLineTimedOut = false;
    /// Milliseconds that each single wait for input may take; 0 waits without limit.
    /// TIdHTTP also bounds its connect by it. A wait that passes it raises EIdReadTimeout.
    int ReadTimeout = 0;
    /// When set (not the clock's epoch), no wait for input lasts past it: a wait that reaches
    /// it raises EIdReadTimeout (or times out as asked), whatever ReadTimeout allows. A
    /// client hands it to its I/O handler at each connect, for the waits of a SOCKS
    /// negotiation and a TLS handshake.
    std::chrono::steady_clock::time_point ReadDeadline{};
    /// Bytes asked of the socket by one receive, and sent by one send of a stream.
    int RecvBufferSize = 32768;
    int SendBufferSize = 32768;
    std::int32_t FlushThreshold = 0;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    /// Frees the assigned handler, which the connection owns.
    void FreeOwnedIOHandler();
    /// Before a close that frees the owned handler right after it.
    void ForgetEndpointsOfOwnedHandler();
    /// FillInputBuffer, receiving into `ATarget` (at most `ATargetSize` bytes, not queued)
    /// when it is given.
    int ReceiveInput(char* ATarget, int ATargetSize, bool ARaiseIfDisconnected, int ATimeout,
                     bool ARaiseOnTimeout);
    /// One pass of ReadToStream while nothing is queued and no intercept filters: one
    /// receive of up to `ACount` bytes straight into the memory stream `AMemory` (when
    /// given) or the receive block, reported as work. Gives the bytes written to `AStream`
    /// (0 when an until-closed read met the close).
    std::int64_t ReadBlockDirect(TStream* AStream, TMemoryStream* AMemory, std::int64_t ACount,
                                 bool AReadUntilClosed);
    /// One block of ReadToStream through the queue (ReadBytes).
    std::int64_t ReadBlockQueued(TStream* AStream, std::int64_t ACount, bool AReadUntilClosed);

    std::unique_ptr<TIdRFCReply> greetingReply_;
    std::unique_ptr<TIdRFCReply> lastReply_;
    std::unique_ptr<TIdSimpleBuffer> receiveChunk_;
    std::unique_ptr<TIdManagedBuffer> inputQueue_;
    std::unique_ptr<TIdSimpleBuffer> pendingOutput_;
    /// An emptied block of a closed write buffer, for the next one.
    std::unique_ptr<TIdSimpleBuffer> spareOutput_;
    TIdConnectionIntercept* intercept_ = nullptr;
    /// Whether the last receive filled its whole block (see ReceiveInput).
    bool lastReceiveFilled_ = false;
    TIdIOHandler* ioHandler_ = nullptr;
    TIdIOHandlerSocket* socketHandler_ = nullptr;
};

} // namespace hostrix
