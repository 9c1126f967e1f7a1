/// @file
/// Growable byte buffers that take bytes from their front: the simple buffer moves the rest
/// down at once; the managed buffer (the connection's input queue) only counts the consumed
/// prefix and moves the rest down once that prefix has grown large.
#pragma once

#include "../core/Streams.h"

#include <cstdint>
#include <functional>
#include <string>

namespace hostrix {

class TIdSimpleBuffer;

/// Told how many bytes were just taken from the front of the buffer.
using TIdBytesTakenEvent = std::function<void(TIdSimpleBuffer* ASender, std::int64_t ACount)>;

/// A memory stream that can take bytes from its front.
class TIdSimpleBuffer : public TMemoryStream
{
public:
    explicit TIdSimpleBuffer(TIdBytesTakenEvent onBytesTaken = nullptr);

    /// The first `count` bytes as a byte string, taken from the buffer. More bytes than the
    /// buffer holds raise EIdNotEnoughDataInBuffer and leave it unchanged.
    virtual std::string TakeText(std::int64_t count);
    /// Takes the first `count` bytes and tells OnBytesTaken. More bytes than the buffer holds
    /// raise EIdNotEnoughDataInBuffer and leave it unchanged; a negative count takes nothing
    /// and tells nobody.
    virtual void DropBytes(std::int64_t count);

    TIdBytesTakenEvent OnBytesTaken;
};

/// The input queue: taking bytes advances ConsumedCount; the unconsumed bytes are moved to
/// the start of the block once ConsumedCount reaches CompactThreshold, and the queue starts
/// again at the front of its block when everything has been taken. The block is kept for
/// the next receive unless it has grown past KeptBlockLimit. Size, position and seeks count
/// from the first unconsumed byte (DataStart).
class TIdManagedBuffer : public TIdSimpleBuffer
{
public:
    explicit TIdManagedBuffer(TIdBytesTakenEvent onBytesTaken = nullptr);

    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    /// Makes the unconsumed part `size` bytes long.
    void SetSize(std::int64_t size) override;
    std::string TakeText(std::int64_t count) override;
    void DropBytes(std::int64_t count) override;

    /// Address of the first unconsumed byte.
    char* DataStart() const { return Memory() + consumedCount_; }
    /// Moves the unconsumed bytes to the start of the block.
    void Compact();
    /// Empties the buffer; tells OnBytesTaken nothing. The block stays for further bytes
    /// unless it is larger than KeptBlockLimit.
    void ResetQueue();
    /// Room for `count` bytes after the last queued byte, to be filled in place and then
    /// appended with AppendReserved. The address is valid until the queue next changes.
    char* ReserveAppend(std::int64_t count);
    /// Appends the first `count` bytes of the room that ReserveAppend gave.
    void AppendReserved(std::int64_t count);

    std::int64_t ConsumedCount() const { return consumedCount_; }
    /// The number of unconsumed bytes: what Size() gives, without its three seeks.
    std::int64_t QueuedSize() const
    {
        return MemorySize() > consumedCount_ ? MemorySize() - consumedCount_ : 0;
    }

    std::int32_t CompactThreshold = 32768;
    /// Largest block that an emptied queue keeps.
    std::int64_t KeptBlockLimit = 262144;

private:
    std::int64_t consumedCount_ = 0;
};

} // namespace hostrix
