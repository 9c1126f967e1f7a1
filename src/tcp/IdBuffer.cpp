#include "tcp/IdBuffer.h"

#include "core/IdException.h"

#include <algorithm>
#include <cstring>

namespace hostrix {

// TIdSimpleBuffer

TIdSimpleBuffer::TIdSimpleBuffer(TIdBytesTakenEvent onBytesTaken)
    : OnBytesTaken(std::move(onBytesTaken))
{
}

std::string TIdSimpleBuffer::TakeText(std::int64_t count)
{
    if (count > Size()) {
        throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
    }
    if (count <= 0) {
        DropBytes(count);
        return std::string();
    }
    std::string text(Memory(), static_cast<std::size_t>(count));
    DropBytes(count);
    return text;
}

void TIdSimpleBuffer::DropBytes(std::int64_t count)
{
    const std::int64_t size = Size();
    if (count > size) {
        throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
    }
    if (count < 0) {
        return;
    }
    if (count == size) {
        Clear();
    } else if (count > 0) {
        // The position keeps pointing at the same byte (or the front, if that was taken).
        const std::int64_t position = Position();
        std::memmove(Memory(), Memory() + count, static_cast<std::size_t>(size - count));
        SetSize(size - count);
        SetPosition(std::max<std::int64_t>(0, position - count));
    }
    if (OnBytesTaken) {
        OnBytesTaken(this, count);
    }
}

// TIdManagedBuffer

TIdManagedBuffer::TIdManagedBuffer(TIdBytesTakenEvent onBytesTaken)
    : TIdSimpleBuffer(std::move(onBytesTaken))
{
}

std::int64_t TIdManagedBuffer::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (origin == soBeginning) {
        offset = std::max<std::int64_t>(0, offset) + consumedCount_;
    }
    const std::int64_t physical = TIdSimpleBuffer::Seek(offset, origin);
    if (physical < consumedCount_) {
        // Never before the first unconsumed byte.
        return TIdSimpleBuffer::Seek(consumedCount_, soBeginning) - consumedCount_;
    }
    return physical - consumedCount_;
}

void TIdManagedBuffer::SetSize(std::int64_t size)
{
    TIdSimpleBuffer::SetSize(consumedCount_ + std::max<std::int64_t>(0, size));
}

std::string TIdManagedBuffer::TakeText(std::int64_t count)
{
    if (count > QueuedSize()) {
        throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
    }
    std::string text;
    if (count > 0) {
        text.assign(DataStart(), static_cast<std::size_t>(count));
    }
    DropBytes(count);
    return text;
}

void TIdManagedBuffer::DropBytes(std::int64_t count)
{
    if (count > QueuedSize()) {
        throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
    }
    if (count < 0) {
        return;
    }
    if (count == QueuedSize()) {
        ResetQueue();
    } else {
        const std::int64_t position = Position();
        consumedCount_ += count;
        // Keep the position on the same byte, or on the new front if that byte was taken.
        TIdSimpleBuffer::Seek(std::max(consumedCount_, consumedCount_ - count + position),
                              soBeginning);
        if (consumedCount_ >= CompactThreshold) {
            Compact();
        }
    }
    if (OnBytesTaken) {
        OnBytesTaken(this, count);
    }
}

void TIdManagedBuffer::Compact()
{
    if (consumedCount_ <= 0) {
        return;
    }
    const std::int64_t size = QueuedSize();
    const std::int64_t position = Position();
    std::memmove(Memory(), DataStart(), static_cast<std::size_t>(size));
    consumedCount_ = 0;
    TIdSimpleBuffer::SetSize(size);
    TIdSimpleBuffer::Seek(position, soBeginning);
}

void TIdManagedBuffer::ResetQueue()
{
    consumedCount_ = 0;
    if (Capacity() > KeptBlockLimit) {
        Clear();
    } else {
        TIdSimpleBuffer::SetSize(0);
        TIdSimpleBuffer::Seek(0, soBeginning);
    }
}

char* TIdManagedBuffer::ReserveAppend(std::int64_t count)
{
    TIdSimpleBuffer::Seek(0, soEnd);
    return ReserveWrite(count);
}

void TIdManagedBuffer::AppendReserved(std::int64_t count)
{
    TIdSimpleBuffer::Seek(0, soEnd);
    CommitWrite(count);
}

} // namespace hostrix
