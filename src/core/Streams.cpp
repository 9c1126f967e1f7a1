#include "core/Streams.h"

#include "core/IdException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// The owned block's capacity is a multiple of this many bytes.
constexpr std::int64_t kBlockStep = 8192;
// Largest single read or write handed to the system at once.
constexpr std::int64_t kMaxSystemTransfer = std::int64_t{1} << 30;

// base + offset, kept within 0 .. kInt64Max.
std::int64_t OffsetPosition(std::int64_t base, std::int64_t offset)
{
    if (offset > 0 && base > kInt64Max - offset) {
        return kInt64Max;
    }
    return std::max<std::int64_t>(0, base + offset);
}

} // namespace

// TStream

std::int64_t TStream::Size()
{
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

std::int64_t TStream::WriteString(const std::string& text)
{
    return Write(text.data(), static_cast<std::int64_t>(text.size()));
}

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
    if (count <= 0 || position_ >= size_) {
        return 0;
    }
    const std::int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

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

void TCustomMemoryStream::SetPointer(char* memory, std::int64_t size)
{
    memory_ = memory;
    size_ = size;
}

// TMemoryStream

void TMemoryStream::Grow(std::int64_t size)
{
    if (size <= capacity_) {
        return;
    }
    // Geometric growth keeps appending linear; realloc moves large blocks by remapping their
    // pages, and the room past the size is left as it is, since nothing can read it.
    std::int64_t wanted = capacity_ <= kInt64Max / 2 ? std::max(size, capacity_ * 2) : size;
    if (wanted <= kInt64Max - kBlockStep) {
        wanted = (wanted + kBlockStep - 1) / kBlockStep * kBlockStep;
    }
    if (static_cast<std::uint64_t>(wanted) > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();
    }
    void* grown = std::realloc(block_.get(), static_cast<std::size_t>(wanted));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    block_.release();
    block_.reset(static_cast<char*>(grown));
    capacity_ = wanted;
    SetPointer(block_.get(), MemorySize());
}

void TMemoryStream::SetCapacity(std::int64_t capacity)
{
    Grow(capacity);
}

char* TMemoryStream::ReserveWrite(std::int64_t count)
{
    const std::int64_t position = MemoryPosition();
    if (count > kInt64Max - position) {
        throw std::bad_alloc();
    }
    Grow(position + std::max<std::int64_t>(0, count));
    return block_.get() + position;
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
        if (position > oldSize) {
            std::memset(block_.get() + oldSize, 0, static_cast<std::size_t>(position - oldSize));
        }
        SetPointer(block_.get(), end);
    }
    SetMemoryPosition(end);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0 || count > kInt64Max - MemoryPosition()) {
        return 0;
    }
    std::memcpy(ReserveWrite(count), buffer, static_cast<std::size_t>(count));
    CommitWrite(count);
    return count;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    size = std::max<std::int64_t>(0, size);
    const std::int64_t oldSize = MemorySize();
    if (size > oldSize) {
        Grow(size);
        std::memset(block_.get() + oldSize, 0, static_cast<std::size_t>(size - oldSize));
    }
    SetPointer(block_.get(), size);
    if (MemoryPosition() > size) {
        SetMemoryPosition(size);
    }
}

void TMemoryStream::Clear()
{
    block_.reset();
    capacity_ = 0;
    SetPointer(nullptr, 0);
    SetMemoryPosition(0);
}

// TStringStream

TStringStream::TStringStream(const std::string& text)
{
    WriteString(text);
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

void TFileStream::Fail(int error) const
{
    if (error == ENOENT) {
        throw EIdFileNotFound(RSFileNotFound, {fileName_});
    }
    throw EIdException(fileName_ + ": " + SystemErrorMessage(static_cast<std::uint32_t>(error)));
}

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
    if (Position() > size) {
        Seek(0, soEnd);
    }
}

} // namespace hostrix
