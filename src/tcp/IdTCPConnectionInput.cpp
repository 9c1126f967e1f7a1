// Reading: the receive into the input queue, lines, counted blocks, streams, and the
// numeric replies of line protocols.
#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdFinally.h"
#include "core/IdGlobal.h"
#include "tcp/IdTCPConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <typeinfo>

namespace hostrix {

namespace {

// ReadToStream pre-sizes its stream for a known count, but never by more than this: the
// count may come from the peer, and memory is reserved only as the bytes arrive.
constexpr std::int64_t kStreamPresizeLimit = 1 << 20;
// A body goes from the socket to its stream in blocks of up to this many bytes (or
// RecvBufferSize, when larger): one receive takes what the socket holds, which on a fast
// connection is far more than one receive block of the line reads.
constexpr std::int64_t kBodyBlockSize = 256 << 10;

} // namespace

int TIdTCPConnection::FillInputBuffer(bool ARaiseIfDisconnected, int ATimeout, bool ARaiseOnTimeout)
{
    return ReceiveInput(nullptr, 0, ARaiseIfDisconnected, ATimeout, ARaiseOnTimeout);
}

int TIdTCPConnection::ReceiveInput(char* ATarget, int ATargetSize, bool ARaiseIfDisconnected,
                                   int ATimeout, bool ARaiseOnTimeout)
{
    if (ATimeout == TimeoutDefault) {
        ATimeout = ReadTimeout == 0 ? TimeoutInfinite : ReadTimeout;
    }
    if (ReadDeadline != std::chrono::steady_clock::time_point{} && ATimeout != 0) {
        // Rounded up, so that a wait never ends before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              ReadDeadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            if (ARaiseOnTimeout) {
                throw EIdReadTimeout(RSReadTimeout);
            }
            return -1;
        }
        if (ATimeout == TimeoutInfinite || ATimeout > left) {
            ATimeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
    }
    CheckPeerClosed(ARaiseIfDisconnected, false);
    if (!IsConnected()) {
        if (ARaiseIfDisconnected) {
            throw EIdNotConnected(RSNotConnected);
        }
        return 0;
    }
    int n = 0;
    do {
        // Without an intercept the bytes land where they are wanted (the caller's block, or
        // the queue's free room); an intercept filters a block of its own first.
        const bool viaChunk = ATarget == nullptr && intercept_ != nullptr;
        char* block = ATarget;
        int blockSize = ATarget == nullptr ? RecvBufferSize : ATargetSize;
        const auto placeBlock = [&] {
            if (ATarget != nullptr) {
                return;
            }
            if (viaChunk) {
                receiveChunk_->SetSize(0);
                block = receiveChunk_->ReserveWrite(blockSize);
            } else {
                block = inputQueue_->ReserveAppend(blockSize);
            }
        };
        // A receive that filled its whole block has most likely left more bytes behind:
        // they are taken without a wait first, which saves one system call a block on a
        // stream of data. After a short receive (the end of a reply, most often) nothing is
        // likely to be there yet, so the receive waits at once; with the socket handler the
        // wait is the receive's own, one system call for both.
        n = TIdIOHandler::ReceiveWouldWait;
        if (lastReceiveFilled_ && ATimeout != 0) {
            placeBlock();
            n = ioHandler_->ReceiveRawIfReady(block, blockSize);
        }
        if (n == TIdIOHandler::ReceiveWouldWait) {
            // The anti-freeze hook runs within the wait and may take the handler away, so
            // with a hook the wait and the receive stay apart.
            const bool hooked = HookInUse();
            if (!hooked) {
                placeBlock();
                n = ioHandler_->ReceiveRawWithin(block, blockSize, ATimeout);
            } else if (ioHandler_->AwaitReadable(ATimeout)) {
                placeBlock();
                if (ioHandler_ != nullptr) {
                    n = ioHandler_->ReceiveRaw(block, blockSize);
                } else {
                    n = 0;
                    if (ARaiseIfDisconnected) {
                        throw EIdNotConnected(RSNotConnected);
                    }
                }
            }
            if (n == TIdIOHandler::ReceiveWouldWait) {
                lastReceiveFilled_ = false;
                if (ARaiseOnTimeout) {
                    throw EIdReadTimeout(RSReadTimeout);
                }
                return -1;
            }
        }
        lastReceiveFilled_ = n == blockSize;
        SocketClosed = n == 0;
        if (n != 0) {
            if (SocketStack->CheckSocketResult(n, {WSAESHUTDOWN, WSAECONNABORTED})) {
                n = 0;
                CloseSocketOnly();
                if (inputQueue_->QueuedSize() == 0) {
                    SocketStack->RaiseSocketFailure(SocketStack->LastErrorCode);
                }
            }
            if (n > 0) {
                if (viaChunk) {
                    receiveChunk_->CommitWrite(n);
                    receiveChunk_->SetPosition(0);
                    if (intercept_ != nullptr) {
                        intercept_->FilterReceived(receiveChunk_.get());
                    }
                    n = static_cast<int>(receiveChunk_->Size());
                    block = receiveChunk_->Memory();
                }
                if (ASCIIFilter) {
                    for (int i = 0; i < n; ++i) {
                        block[i] = static_cast<char>(block[i] & 0x7F);
                    }
                }
                if (viaChunk) {
                    inputQueue_->Seek(0, soEnd);
                    inputQueue_->Write(block, n);
                } else if (ATarget == nullptr) {
                    inputQueue_->AppendReserved(n);
                }
            }
        }
        CheckPeerClosed(ARaiseIfDisconnected, false);
    } while (n == 0 && IsConnected());
    return n;
}

std::string TIdTCPConnection::ReadTextLine(const std::string& ATerminator, int ATimeout,
                                           int AMaxLength)
{
    // Any negative maximum stands for MaxLineLength.
    const std::int64_t max = AMaxLength < 0 ? MaxLineLength : AMaxLength;
    const std::string terminator = ATerminator.empty() ? std::string("\n") : ATerminator;
    const auto termLength = static_cast<std::int64_t>(terminator.size());
    LastLineSplit = false;
    LastLineTimedOut = false;

    // An over-long line raises, or comes back in pieces of `max` bytes taken as they are.
    const auto overlong = [&]() -> std::string {
        if (MaxLineAction == maException) {
            throw EIdReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
        }
        LastLineSplit = true;
        return inputQueue_->TakeText(max);
    };

    std::int64_t found = 0; // 1-based position of the terminator in the queue
    std::int64_t scanned = 0;
    do {
        const std::int64_t size = inputQueue_->QueuedSize();
        if (size > 0) {
            const std::int64_t from = std::max<std::int64_t>(0, scanned - (termLength - 1));
            const std::string_view queued(inputQueue_->DataStart(), static_cast<std::size_t>(size));
            const std::size_t at = queued.find(terminator, static_cast<std::size_t>(from));
            found = at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
            scanned = size;
        }
        if (max != 0 && found - 1 > max) {
            return overlong();
        }
        if (found == 0) {
            if (max != 0 && scanned > max) {
                return overlong();
            }
            CheckPeerClosed(true, true);
            const int r = FillInputBuffer(true, ATimeout, ATimeout == TimeoutDefault);
            if (r == 0 || r == -1) {
                LastLineTimedOut = true;
                return std::string();
            }
        }
    } while (found == 0);
    std::string line = inputQueue_->TakeText(found + termLength - 1);
    std::size_t length = line.size() - terminator.size();
    if (terminator == "\n" && length > 0 && line[length - 1] == '\r') {
        --length;
    }
    line.resize(length);
    return line;
}

std::string TIdTCPConnection::ReadNonEmptyLine(int ATries)
{
    std::string result;
    for (int i = 0; i < ATries && result.empty(); ++i) {
        result = Trim(ReadTextLine("\n", TimeoutDefault, -1));
    }
    return result;
}

void TIdTCPConnection::ReadBytes(void* ABuffer, std::int64_t ACount)
{
    if (ACount <= 0 || ABuffer == nullptr) {
        return;
    }
    while (inputQueue_->QueuedSize() < ACount) {
        FillInputBuffer(true, TimeoutDefault, true);
        CheckPeerClosed(true, true);
    }
    std::memcpy(ABuffer, inputQueue_->DataStart(), static_cast<std::size_t>(ACount));
    inputQueue_->DropBytes(ACount);
}

std::int32_t TIdTCPConnection::ReadInt32(bool AConvert)
{
    std::uint32_t value = 0;
    ReadBytes(&value, sizeof value);
    if (AConvert) {
        value = SocketStack->NetToHostLong(value);
    }
    return static_cast<std::int32_t>(value);
}

void TIdTCPConnection::ReadToStream(TStream* AStream, std::int64_t ACount, bool AReadUntilClosed)
{
    if (ACount == -1 && !AReadUntilClosed) {
        ACount = ReadInt32(true);
    }
    // A plain memory stream takes the received bytes straight into its block; any other
    // stream gets them through its Write.
    TMemoryStream* memory = nullptr;
    if (typeid(*AStream) == typeid(TMemoryStream) || typeid(*AStream) == typeid(TStringStream)) {
        memory = static_cast<TMemoryStream*>(AStream);
    }
    // A negative count (also one announced by the peer) reads nothing.
    if (ACount >= 0) {
        const std::int64_t position = AStream->Position();
        const std::int64_t presize = std::min(ACount, kStreamPresizeLimit);
        if (memory != nullptr) {
            // Room without zero bytes that the body would overwrite; the end is cut at the
            // position below in either case.
            memory->SetCapacity(position + presize);
        } else {
            AStream->SetSize(position + presize);
            AStream->SetPosition(position);
        }
    }
    std::int64_t remaining = AReadUntilClosed ? INT32_MAX : std::max<std::int64_t>(0, ACount);
    StartWork(wmRead, AReadUntilClosed ? 0 : static_cast<std::int32_t>(remaining));
    TIdFinally finish([&] {
        FinishWork(wmRead);
        if (AStream->Size() > AStream->Position()) {
            AStream->SetSize(AStream->Position());
        }
    });

    const std::int64_t queued = std::min(inputQueue_->QueuedSize(), remaining);
    if (queued > 0) {
        AStream->Write(inputQueue_->DataStart(), queued);
        inputQueue_->DropBytes(queued);
        remaining -= queued;
    }
    const std::int64_t block = std::max<std::int64_t>(RecvBufferSize, kBodyBlockSize);
    while (IsConnected() && remaining > 0) {
        if (inputQueue_->QueuedSize() == 0 && intercept_ == nullptr) {
            remaining -=
                ReadBlockDirect(AStream, memory, std::min(remaining, block), AReadUntilClosed);
        } else {
            const std::int64_t k = std::min<std::int64_t>(remaining, RecvBufferSize);
            remaining -= ReadBlockQueued(AStream, k, AReadUntilClosed);
        }
    }
}

std::int64_t TIdTCPConnection::ReadBlockDirect(TStream* AStream, TMemoryStream* AMemory,
                                               std::int64_t ACount, bool AReadUntilClosed)
{
    // One receive of up to `ACount` bytes, straight into the stream's own block (or the
    // receive block), handed on at once: waiting to fill the block would cost a wait for
    // the small remainder near its end. Every byte that arrived reaches the stream; a
    // receive that fails or meets the close has brought none.
    char* target = nullptr;
    if (AMemory != nullptr) {
        target = AMemory->ReserveWrite(ACount);
    } else {
        receiveChunk_->SetSize(0);
        target = receiveChunk_->ReserveWrite(ACount);
    }
    int n = 0;
    try {
        n = ReceiveInput(target, static_cast<int>(ACount), true, TimeoutDefault, true);
        if (n <= 0) {
            CheckPeerClosed(true, true);
            return 0;
        }
    } catch (const EIdConnClosedGracefully&) {
        if (!AReadUntilClosed) {
            throw;
        }
        return 0;
    }
    ReportWork(wmRead, n);
    if (AMemory != nullptr) {
        AMemory->CommitWrite(n);
    } else {
        AStream->Write(target, n);
    }
    return n;
}

std::int64_t TIdTCPConnection::ReadBlockQueued(TStream* AStream, std::int64_t ACount,
                                               bool AReadUntilClosed)
{
    std::int64_t k = ACount;
    receiveChunk_->SetSize(0);
    char* chunk = receiveChunk_->ReserveWrite(k);
    try {
        ReadBytes(chunk, k);
    } catch (const EIdConnClosedGracefully&) {
        if (!AReadUntilClosed) {
            throw;
        }
        k = inputQueue_->QueuedSize();
        chunk = receiveChunk_->ReserveWrite(k);
        if (k > 0) {
            std::memcpy(chunk, inputQueue_->DataStart(), static_cast<std::size_t>(k));
        }
        inputQueue_->ResetQueue();
    }
    AStream->Write(chunk, k);
    return k;
}

std::string TIdTCPConnection::ReadUntilClosed()
{
    StartWork(wmRead, 0);
    TIdFinally finish([&] { FinishWork(wmRead); });
    // Bytes queued before the peer's close was noticed belong to the result as well, so the
    // queue is taken once even when the connection is already closed.
    std::string result = TakeBufferedInput();
    while (IsConnected()) {
        result += TakeBufferedInput();
    }
    return result;
}

std::string TIdTCPConnection::TakeBufferedInput()
{
    if (IsConnected()) {
        FillInputBuffer(false, TimeoutDefault, true);
    }
    return inputQueue_->TakeText(inputQueue_->QueuedSize());
}

void TIdTCPConnection::PollPeerClosed(bool ARaiseIfDisconnected)
{
    // A close that the peer has sent is already queued on the socket, so a poll without
    // waiting notices it; waiting would only delay every reused connection.
    FillInputBuffer(ARaiseIfDisconnected, 0, false);
}

// Numeric replies

void TIdTCPConnection::ReadReply()
{
    std::vector<std::string> lines;
    lines.push_back(ReadNonEmptyLine(INT32_MAX));
    if (lines.front().size() > 3 && lines.front()[3] == '-') {
        const std::string endMarker = lines.front().substr(0, 3) + " ";
        for (;;) {
            lines.push_back(ReadNonEmptyLine(INT32_MAX));
            const std::string& line = lines.back();
            if (line.size() < 4 || SameText(line.substr(0, 4), endMarker)) {
                break;
            }
        }
    }
    TIdRFCReply& reply = *lastReply_;
    reply.Clear();
    std::string code = Trim(lines.front().substr(0, 4));
    if (code.size() == 4 && code[3] == '-') {
        code.resize(3);
    }
    reply.SetTextCode(code);
    for (const std::string& line : lines) {
        reply.Text.Add(line.size() > 4 ? line.substr(4) : std::string());
    }
}

std::int32_t TIdTCPConnection::ReadCheckedReply(const std::vector<std::int32_t>& AAllowedCodes)
{
    ReadReply();
    return CheckReplyCode(lastReply_->NumericCode(), AAllowedCodes);
}

std::int32_t TIdTCPConnection::CheckReplyCode(std::int32_t ACode,
                                              const std::vector<std::int32_t>& AAllowedCodes)
{
    if (!AAllowedCodes.empty() &&
        std::find(AAllowedCodes.begin(), AAllowedCodes.end(), ACode) == AAllowedCodes.end()) {
        RaiseReplyError();
    }
    return ACode;
}

std::int32_t TIdTCPConnection::SendCommand(const std::string& ACommand,
                                           const std::vector<std::int32_t>& AAllowedCodes)
{
    WriteTextLine(ACommand);
    return ReadCheckedReply(AAllowedCodes);
}

namespace {

std::string ReplyMessage(const TIdRFCReply& reply)
{
    std::string text;
    for (int i = 0; i < reply.Text.Count(); ++i) {
        text += reply.Text[i];
        text += "\r\n";
    }
    return text;
}

} // namespace

void TIdTCPConnection::RaiseReplyError()
{
    throw EIdProtocolReplyError(lastReply_->NumericCode(), ReplyMessage(*lastReply_));
}

void TIdTCPConnection::RaiseReplyError(TIdExceptionClass AClass)
{
    const std::string message = ReplyMessage(*lastReply_);
    AClass(message);
    // An exception class always raises; this keeps the promise if one does not.
    throw EIdProtocolReplyError(lastReply_->NumericCode(), message);
}

} // namespace hostrix
