// Writing: direct sends, the write buffer, streams and files, and the full disconnect.
#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdFinally.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace hostrix {

void TIdTCPConnection::WriteText(const std::string& AText)
{
    if (!AText.empty()) {
        WriteBytes(AText.data(), static_cast<std::int32_t>(AText.size()), false);
    }
}

void TIdTCPConnection::WriteTextLine(const std::string& AText)
{
    WriteText(AText + "\r\n");
}

void TIdTCPConnection::WriteBytes(const void* ABuffer, std::int32_t ACount, bool AWriteNow)
{
    if (ACount <= 0 || ABuffer == nullptr) {
        return;
    }
    CheckPeerClosed(true, true);
    if (!IsConnected()) {
        throw EIdNotConnected(RSNotConnected);
    }
    if (pendingOutput_ != nullptr && !AWriteNow) {
        pendingOutput_->Seek(0, soEnd);
        pendingOutput_->Write(ABuffer, ACount);
        if (FlushThreshold > 0 && pendingOutput_->Size() >= FlushThreshold) {
            SendWriteBuffer(FlushThreshold);
        }
        return;
    }

    // The bytes go out from a copy that lives for this write only, since an event handler
    // of the send may change or free the caller's block (the write buffer, say). A short
    // write without an intercept, a request head most often, is copied onto the stack.
    constexpr std::int32_t kStackCopy = 4096;
    char small[kStackCopy];
    TIdSimpleBuffer block;
    const char* bytes = small;
    std::int64_t count = ACount;
    if (intercept_ == nullptr && ACount <= kStackCopy) {
        std::memcpy(small, ABuffer, static_cast<std::size_t>(ACount));
    } else {
        block.Write(ABuffer, ACount);
        if (intercept_ != nullptr) {
            block.SetPosition(0);
            intercept_->FilterOutgoing(&block);
            count = block.Size();
        }
        bytes = block.Memory();
    }
    std::int64_t sent = 0;
    while (sent < count) {
        if (ioHandler_ == nullptr) {
            throw EIdNotConnected(RSNotConnected);
        }
        const int k = ioHandler_->SendRaw(
            bytes + sent, static_cast<int>(std::min<std::int64_t>(count - sent, INT_MAX)));
        RunHook(false, false);
        SocketClosed = k == 0;
        CheckPeerClosed(true, false);
        if (SocketStack->CheckSocketResult(k, {WSAESHUTDOWN, WSAECONNABORTED, WSAECONNRESET})) {
            // The error of the send itself, not one that closing the socket may leave behind.
            const std::int32_t error = SocketStack->LastErrorCode;
            CloseSocketOnly();
            SocketStack->RaiseSocketFailure(error);
        }
        ReportWork(wmWrite, k);
        sent += k;
    }
}

void TIdTCPConnection::WriteInt32(std::int32_t AValue, bool AConvert)
{
    auto value = static_cast<std::uint32_t>(AValue);
    if (AConvert) {
        value = SocketStack->HostToNetLong(value);
    }
    WriteBytes(&value, sizeof value, false);
}

void TIdTCPConnection::WriteFromStream(TStream* AStream, bool AFromStart, bool AWriteByteCount,
                                       std::int64_t ASize)
{
    if (AFromStart) {
        AStream->SetPosition(0);
    }
    const std::int64_t end = ASize == 0 ? AStream->Size() : AStream->Position() + ASize;
    const std::int64_t count = end - AStream->Position();
    if (AWriteByteCount) {
        WriteInt32(static_cast<std::int32_t>(count), true);
    }
    StartWork(wmWrite, static_cast<std::int32_t>(count));
    TIdFinally finish([this] { FinishWork(wmWrite); });
    std::vector<char> block(static_cast<std::size_t>(std::max(0, SendBufferSize)));
    for (;;) {
        const std::int64_t k = std::min<std::int64_t>(end - AStream->Position(), SendBufferSize);
        if (k <= 0) {
            break;
        }
        const std::int64_t read = AStream->Read(block.data(), k);
        if (read <= 0) {
            throw EIdNoDataToRead(RSNoDataToRead);
        }
        WriteBytes(block.data(), static_cast<std::int32_t>(read), false);
    }
}

std::int32_t TIdTCPConnection::WriteFileContents(const std::string& AFileName,
                                                 bool AAllowWholeFileSend)
{
    struct stat info
    {
    };
    if (::stat(AFileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        throw EIdFileNotFound(RSFileNotFound, {AFileName});
    }
    if (WholeFileSender != nullptr && intercept_ == nullptr && AAllowWholeFileSend &&
        socketHandler_ != nullptr && socketHandler_->SendsPlainBytes() &&
        socketHandler_->SocketBinding() != nullptr) {
        const std::int64_t sent =
            WholeFileSender(socketHandler_->SocketBinding()->OsSocket(), AFileName);
        return static_cast<std::int32_t>(std::min<std::int64_t>(sent, INT32_MAX));
    }
    TFileStream file(AFileName, fmOpenRead);
    WriteFromStream(&file, true, false, 0);
    return static_cast<std::int32_t>(std::min<std::int64_t>(file.Size(), INT32_MAX));
}

void TIdTCPConnection::StartWriteBuffering(std::int32_t AThreshold)
{
    // The block of the last closed write buffer serves again (one request head after the
    // other); it comes empty.
    if (spareOutput_ != nullptr) {
        pendingOutput_ = std::move(spareOutput_);
    } else {
        pendingOutput_ = std::make_unique<TIdSimpleBuffer>();
    }
    FlushThreshold = AThreshold;
}

void TIdTCPConnection::SendWriteBuffer(std::int32_t ACount)
{
    if (pendingOutput_ == nullptr || pendingOutput_->Size() == 0) {
        return;
    }
    const std::int64_t buffered = pendingOutput_->Size();
    if (ACount != -1 && ACount <= buffered) {
        WriteBytes(pendingOutput_->Memory(), ACount, true);
        // An event handler of the send may have closed the write buffer.
        if (pendingOutput_ != nullptr) {
            pendingOutput_->DropBytes(ACount);
        }
    } else {
        WriteBytes(pendingOutput_->Memory(), static_cast<std::int32_t>(buffered), true);
        if (pendingOutput_ != nullptr) {
            pendingOutput_->SetSize(0); // emptied; its block stays for the next bytes
        }
    }
}

void TIdTCPConnection::EndWriteBuffering()
{
    TIdFinally close([this] {
        // A small block is kept, emptied, for the next write buffer.
        constexpr std::int64_t kKeptOutputLimit = 64 << 10;
        if (pendingOutput_ != nullptr && pendingOutput_->Capacity() <= kKeptOutputLimit) {
            pendingOutput_->SetSize(0);
            spareOutput_ = std::move(pendingOutput_);
        }
        pendingOutput_.reset();
    });
    SendWriteBuffer(-1);
}

void TIdTCPConnection::DiscardWriteBuffer()
{
    if (pendingOutput_ != nullptr) {
        pendingOutput_->Clear();
    }
}

void TIdTCPConnection::CloseConnection()
{
    ReportStatus(hsDisconnecting);
    ForgetEndpointsOfOwnedHandler();
    CloseSocketOnly();
    if (OwnsIOHandler) {
        FreeOwnedIOHandler();
    }
    NotifyDisconnected();
    ReportStatus(hsDisconnected);
}

} // namespace hostrix
