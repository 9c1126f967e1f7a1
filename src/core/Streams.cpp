/*
 * Implements byte streams over memory and over files behind one interface, with the size and
 * string helpers built on its seeking, reading and writing. A memory write reserves room, which
 * may move the block, copies the bytes, and then commits them, which advances position and size.
 * Reading and seeking use the pointer and size held by the base class, so each change of the block
 * must be passed on through SetPointer. File streams rely on the descriptor's own position and
 * turn system errors into exceptions.
 */
#include "core/Streams.h"

#include "core/IdException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// The owned block's capacity is a multiple of this many bytes.
constexpr std::int64_t kBlockStep = 8192;
// Blocks of at least this size are mapped rather than taken from the heap.
constexpr std::int64_t kMapThreshold = std::int64_t{4} << 20;
// The size of a transparent huge page on the platforms we run on.
constexpr std::int64_t kHugePage = std::int64_t{2} << 20;
// Largest single read or write handed to the system at once.
constexpr std::int64_t kMaxSystemTransfer = std::int64_t{1} << 30;

// base + offset, kept within 0 .. kInt64Max.
std::int64_t OffsetPosition(std::int64_t base, std::int64_t offset)
{
    // Tested before adding, because signed overflow is undefined. A base is never negative here,
    // so a negative offset cannot overflow.
    if (offset > 0 && base > kInt64Max - offset) {
        return kInt64Max;
    }
    return std::max<std::int64_t>(0, base + offset);
}

} // namespace

// TStream

std::int64_t TStream::Size()
{
    // The size is found by seeking to the end, so the position is saved and put back. A file
    // stream on a pipe throws here, as pipes cannot seek.
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

std::int64_t TStream::WriteString(const std::string& text)
{
    return Write(text.data(), static_cast<std::int64_t>(text.size()));
}

// Returns at most what is left: with a count of 100 and 30 bytes remaining, 30 bytes. The last
// resize drops the zero filler when the read comes up short.
std::string TStream::ReadString(std::int64_t count)
{
    if (count <= 0) {
        return std::string();
    }
    // Never reserve more than the stream can give.
    const std::int64_t available = std::max<std::int64_t>(0, Size() - Position());
    std::string text(static_cast<std::size_t>(std::min(count, available)), '\0');
    const std::int64_t n = Read(text.data(), static_cast<std::int64_t>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, n)));
    return text;
}

// TCustomMemoryStream

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count)
{
    // A position past the end reads nothing. This also keeps memcpy away from the null pointer of
    // an empty stream.
    if (count <= 0 || position_ >= size_) {
        return 0;
    }
    const std::int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

// The position may pass the end but not go below 0: with size 10, soEnd and -4 give 6, +5 gives 15
// and -20 gives 0.
std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case soBeginning:
        position_ = std::max<std::int64_t>(0, offset);
        break;
    case soCurrent:
        position_ = OffsetPosition(position_, offset);
        break;
    case soEnd:
        position_ = OffsetPosition(size_, offset);
        break;
    }
    return position_;
}

std::string TCustomMemoryStream::DataString() const
{
    return size_ > 0 ? std::string(memory_, static_cast<std::size_t>(size_)) : std::string();
}

// The position is left alone, so a caller that shrinks the size has to correct it.
void TCustomMemoryStream::SetPointer(char* memory, std::int64_t size)
{
    memory_ = memory;
    size_ = size;
}

// TMemoryStream

void TMemoryStream::TBlock::Release()
{
    // munmap needs the exact mapped length, which capacity_ holds after the trimming in Grow.
    if (mapped_) {
        ::munmap(data_, static_cast<std::size_t>(capacity_));
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
    present_ = 0;
    mapped_ = false;
}

// Makes whole huge pages present up to the capacity. With nothing present, an end of 3 MiB covers
// the first 4 MiB, and later calls up to that point return at once.
void TMemoryStream::TBlock::Prefault(std::int64_t end)
{
    if (!mapped_ || end <= present_) {
        return;
    }
    // One call makes a huge page's worth present, where a fault for each page would cost
    // far more on systems without transparent huge pages. A system that cannot do it
    // (before Linux 5.14) refuses, and the pages come with the writes as before.
    const std::int64_t to = std::min(capacity_, (end + kHugePage - 1) / kHugePage * kHugePage);
#ifdef MADV_POPULATE_WRITE
    ::madvise(data_ + present_, static_cast<std::size_t>(to - present_), MADV_POPULATE_WRITE);
#endif
    // Advances even when the system refused, so the same range is not asked for again.
    present_ = to;
}

void TMemoryStream::TBlock::Grow(std::int64_t capacity, std::int64_t keep)
{
    // The capacity must exceed the current one. A mapped block is already at or above the
    // threshold, so it never reaches realloc, which takes heap blocks only.
    if (capacity < kMapThreshold) {
        void* grown = std::realloc(data_, static_cast<std::size_t>(capacity));
        // A failed realloc leaves the old block intact, so the stream keeps its contents when this
        // throws.
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
        return;
    }
    // Leaves room for rounding up and for the extra huge page added to the span.
    if (capacity > kInt64Max - 2 * kHugePage) {
        throw std::bad_alloc();
    }
    capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    // Map one huge page more than needed and trim both ends, so the block starts on a huge
    // page boundary.
    const auto span = static_cast<std::size_t>(capacity + kHugePage);
    void* mapped =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* raw = static_cast<char*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    // An address 0.5 MiB past a boundary skips 1.5 MiB. The outer remainder turns a full 2 MiB
    // into 0 for an address already on a boundary.
    auto* start = raw + (kHugePage - address % kHugePage) % kHugePage;
    if (start > raw) {
        ::munmap(raw, static_cast<std::size_t>(start - raw));
    }
    if (start + capacity < raw + span) {
        ::munmap(start + capacity, static_cast<std::size_t>(raw + span - (start + capacity)));
    }
    ::madvise(start, static_cast<std::size_t>(capacity), MADV_HUGEPAGE);
    // A mapped block moves its pages into the new one; a heap block is copied.
    bool moved = false;
    if (mapped_ && data_ != nullptr) {
        // Replaces only the first capacity_ bytes of the new mapping; the rest stays fresh. The
        // old range is gone afterwards and present_ still holds, so neither Release nor a reset is
        // needed.
        moved = ::mremap(data_, static_cast<std::size_t>(capacity_),
                         static_cast<std::size_t>(capacity_), MREMAP_MAYMOVE | MREMAP_FIXED,
                         start) != MAP_FAILED;
    }
    if (!moved) {
        if (keep > 0) {
            std::memcpy(start, data_, static_cast<std::size_t>(keep));
        }
        // Must follow the copy, since it frees the source. It also clears present_ and mapped_,
        // which are set again below.
        Release();
        present_ = keep / kHugePage * kHugePage; // the copy made these present
    }
    data_ = start;
    capacity_ = capacity;
    mapped_ = true;
}

// Never shrinks. From capacity 0, a size of 100 gives 8192; from 8192, a size of 8193 gives 16384.
void TMemoryStream::Grow(std::int64_t size)
{
    const std::int64_t capacity = block_.Capacity();
    if (size <= capacity) {
        return;
    }
    // Geometric growth keeps appending linear; the room past the size is left as it is,
    // since nothing can read it.
    std::int64_t wanted = capacity <= kInt64Max / 2 ? std::max(size, capacity * 2) : size;
    if (wanted <= kInt64Max - kBlockStep) {
        wanted = (wanted + kBlockStep - 1) / kBlockStep * kBlockStep;
    }
    if (static_cast<std::uint64_t>(wanted) > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();
    }
    block_.Grow(wanted, MemorySize());
    // The block may have moved, so the base class needs the new address; the size stays the same.
    SetPointer(block_.Data(), MemorySize());
}

void TMemoryStream::SetCapacity(std::int64_t capacity)
{
    Grow(capacity);
}

// Returns room for count bytes at the position without changing size or position. The caller fills
// it and then calls CommitWrite with the number of bytes written; the pointer holds only until the
// block next grows or is released.
char* TMemoryStream::ReserveWrite(std::int64_t count)
{
    const std::int64_t position = MemoryPosition();
    if (count > kInt64Max - position) {
        throw std::bad_alloc();
    }
    Grow(position + std::max<std::int64_t>(0, count));
    block_.Prefault(position + std::max<std::int64_t>(0, count));
    return block_.Data() + position;
}

void TMemoryStream::CommitWrite(std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    const std::int64_t position = MemoryPosition();
    const std::int64_t end = position + count;
    const std::int64_t oldSize = MemorySize();
    if (end > oldSize) {
        // Zeroes the gap left by seeking past the end, as the spare room may hold old bytes. Size
        // 10, position 15 and count 5 clear bytes 10 to 14 and give size 20.
        if (position > oldSize) {
            std::memset(block_.Data() + oldSize, 0, static_cast<std::size_t>(position - oldSize));
        }
        SetPointer(block_.Data(), end);
    }
    SetMemoryPosition(end);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    // A write that would overflow the position returns 0 here, before ReserveWrite would throw.
    if (count <= 0 || count > kInt64Max - MemoryPosition()) {
        return 0;
    }
    // The buffer must not lie inside this stream's own block, which ReserveWrite may move before
    // the copy.
    std::memcpy(ReserveWrite(count), buffer, static_cast<std::size_t>(count));
    CommitWrite(count);
    return count;
}

// Shrinking keeps the capacity and the old bytes, so growing again has to zero the added part.
void TMemoryStream::SetSize(std::int64_t size)
{
    size = std::max<std::int64_t>(0, size);
    const std::int64_t oldSize = MemorySize();
    if (size > oldSize) {
        Grow(size);
        std::memset(block_.Data() + oldSize, 0, static_cast<std::size_t>(size - oldSize));
    }
    SetPointer(block_.Data(), size);
    if (MemoryPosition() > size) {
        SetMemoryPosition(size);
    }
}

// Gives the memory back, whereas SetSize(0) keeps the block for reuse.
void TMemoryStream::Clear()
{
    block_.Release();
    SetPointer(nullptr, 0);
    SetMemoryPosition(0);
}

// TStringStream

TStringStream::TStringStream(const std::string& text)
{
    WriteString(text);
    // Writing left the position at the end; reading is to start with the first character.
    SetPosition(0);
}

// TFileStream

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    do {
        fd_ = ::open(fileName.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        Fail(errno);
    }
    struct stat info
    {
    };
    // Opening a directory read-only succeeds on POSIX systems, so it is refused here. The
    // descriptor is closed by hand because the destructor does not run when a constructor throws.
    if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd_);
        fd_ = -1;
        Fail(error);
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Throws on every path, and the callers rely on that: they have no handling of their own after it.
void TFileStream::Fail(int error) const
{
    if (error == ENOENT) {
        throw EIdFileNotFound(RSFileNotFound, {fileName_});
    }
    throw EIdException(fileName_ + ": " + SystemErrorMessage(static_cast<std::uint32_t>(error)));
}

// Repeats until count bytes have arrived, so a smaller result means the end of the file. An error
// partway throws, although the file position has already moved.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        const std::int64_t chunk = std::min(count - done, kMaxSystemTransfer);
        const ssize_t n = ::read(fd_, out + done, static_cast<std::size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

// Continues after partial writes, so a normal return means all count bytes were handed to the
// system. A count of 2.5 GiB goes out in pieces of at most 1 GiB.
std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < count) {
        const std::int64_t chunk = std::min(count - done, kMaxSystemTransfer);
        const ssize_t n = ::write(fd_, in + done, static_cast<std::size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno);
        }
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (result < 0 && errno == EINVAL && offset < 0) {
        // Before the start: stop at 0, as memory streams do.
        result = ::lseek(fd_, 0, SEEK_SET);
    }
    if (result < 0) {
        Fail(errno);
    }
    return static_cast<std::int64_t>(result);
}

void TFileStream::SetSize(std::int64_t size)
{
    size = std::max<std::int64_t>(0, size);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        Fail(errno);
    }
    // ftruncate does not move the position, so one now past the end is brought back to it, as in
    // memory streams.
    if (Position() > size) {
        Seek(0, soEnd);
    }
}

} // namespace hostrix
