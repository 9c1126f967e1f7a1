/// @file
/// Byte streams: the abstract stream, memory streams and the file stream.
#pragma once

#include <cstdint>
#include <string>

namespace hostrix {

enum TSeekOrigin
{
    soBeginning,
    soCurrent,
    soEnd
};

/// A sequence of bytes with a current position. Read and Write move the position by the
/// number of bytes they report; a read at or past the end reports 0.
class TStream
{
public:
    TStream() = default;
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    /// Copies up to `count` bytes from the position into `buffer`; gives the number copied.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    /// Stores up to `count` bytes at the position; gives the number stored.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    /// Moves the position and gives the new one. Size(), Position() and SetPosition() are
    /// built on it, so a stream that counts positions differently overrides Seek alone.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    /// Makes the stream `size` bytes long; a position past the new end moves to the end.
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
    std::int64_t Size();

    /// Writes the bytes of `text` at the position; gives the number stored.
    std::int64_t WriteString(const std::string& text);
    /// Reads up to `count` bytes from the position.
    std::string ReadString(std::int64_t count);
};

/// A stream over one contiguous block of memory that it does not manage itself. Reading and
/// seeking work on the block; positions are never below 0 (a seek before the start stops at
/// 0) and may lie past the end, where reads give nothing.
class TCustomMemoryStream : public TStream
{
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    /// Address of the block (may be null while the stream is empty).
    char* Memory() const { return memory_; }
    /// The bytes of the whole stream.
    std::string DataString() const;

protected:
    void SetPointer(char* memory, std::int64_t size);
    std::int64_t MemorySize() const { return size_; }
    std::int64_t MemoryPosition() const { return position_; }
    void SetMemoryPosition(std::int64_t position) { position_ = position; }

private:
    char* memory_ = nullptr;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

/// A memory stream that owns and grows its block. Writing past the end extends the stream;
/// a gap between the end and the position, and the bytes that SetSize adds, are zero bytes.
/// The block grows geometrically and is never zero-filled ahead of the bytes written into it.
class TMemoryStream : public TCustomMemoryStream
{
public:
    TMemoryStream() = default;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    /// Shrinking keeps the block; growing fills the new bytes with zeros.
    void SetSize(std::int64_t size) override;
    /// Empties the stream: size 0, position 0, block released.
    void Clear();

    /// Bytes the block holds room for.
    std::int64_t Capacity() const { return block_.Capacity(); }
    /// Makes room for at least `capacity` bytes; size and position stay.
    void SetCapacity(std::int64_t capacity);
    /// Room for `count` bytes at the position, for a caller that fills it in place (a receive
    /// straight into the stream). Nothing changes until CommitWrite; the address is valid
    /// until the stream is next changed.
    char* ReserveWrite(std::int64_t count);
    /// Takes the first `count` bytes of the room given by ReserveWrite as written: the
    /// position moves past them and the stream grows to hold them, as Write does.
    void CommitWrite(std::int64_t count);

private:
    /// The owned block: from the heap while small; mapped once large, with transparent huge
    /// pages where the system offers them, so that growing moves page tables instead of
    /// bytes and filling a fresh block costs few page faults.
    class TBlock
    {
    public:
        TBlock() = default;
        ~TBlock() { Release(); }
        TBlock(const TBlock&) = delete;
        TBlock& operator=(const TBlock&) = delete;

        char* Data() const { return data_; }
        std::int64_t Capacity() const { return capacity_; }
        /// At least `capacity` bytes (more than the present capacity), keeping the first
        /// `keep` bytes. Fails with std::bad_alloc.
        void Grow(std::int64_t capacity, std::int64_t keep);
        /// Makes the pages of a mapped block up to `end` present before they are written.
        void Prefault(std::int64_t end);
        void Release();

    private:
        char* data_ = nullptr;
        std::int64_t capacity_ = 0;
        /// Bytes from the start of a mapped block whose pages are present.
        std::int64_t present_ = 0;
        bool mapped_ = false;
    };

    void Grow(std::int64_t size);

    TBlock block_;
};

/// A memory stream that starts with the bytes of a string, positioned at 0.
class TStringStream : public TMemoryStream
{
public:
    explicit TStringStream(const std::string& text = std::string());
};

enum TFileMode
{
    fmOpenRead,      ///< an existing file, for reading
    fmOpenReadWrite, ///< an existing file, for reading and writing
    fmCreate,        ///< a new or emptied file, for reading and writing
};

/// A stream over a file. Opening fails with EIdFileNotFound when the file does not exist (for
/// the open modes) and with EIdException carrying the system's error text for any other
/// reason; a read or write error of the system raises EIdException the same way.
class TFileStream : public TStream
{
public:
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return fileName_; }

private:
    [[noreturn]] void Fail(int error) const;

    std::string fileName_;
    int fd_ = -1;
};

} // namespace hostrix
