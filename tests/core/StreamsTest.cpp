/*
 * Tests three streams, one in memory, one that starts with a text and one over a file, through the
 * calls they share: write, read, seek, size and position. The memory tests also check the block
 * behind the stream: when it grows, moves or is released, and how much of it is present in memory.
 * Room taken with ReserveWrite becomes content only through CommitWrite. The file tests work in a
 * directory that each test makes and removes for itself.
 */
#include "core/Streams.h"

#include "core/IdException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

TEST(TMemoryStream, WritesReadsAndSeeksFromEachOrigin)
{
    TMemoryStream stream;
    EXPECT_EQ(stream.WriteString("hello world"), 11);
    EXPECT_EQ(stream.Position(), 11);
    EXPECT_EQ(stream.Size(), 11);

    EXPECT_EQ(stream.Seek(6, soBeginning), 6);
    EXPECT_EQ(stream.ReadString(5), "world");
    EXPECT_EQ(stream.Seek(-5, soCurrent), 6);
    EXPECT_EQ(stream.Seek(-11, soEnd), 0);
    EXPECT_EQ(stream.ReadString(5), "hello");
    EXPECT_EQ(stream.Seek(-100, soCurrent), 0); // never before the start

    stream.SetPosition(6);
    stream.WriteString("WORLD!"); // overwrites and extends
    EXPECT_EQ(stream.DataString(), "hello WORLD!");
    EXPECT_EQ(std::string(stream.Memory(), 5), "hello");
}

TEST(TMemoryStream, ReadsAtTheEndGiveShortCounts)
{
    TMemoryStream stream;
    stream.WriteString("abc");
    char buffer[8] = {};
    stream.SetPosition(1);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    // A position past the end is allowed, here 50 of 3 bytes, and a read there gives 0 and not a
    // negative count.
    stream.SetPosition(50);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(stream.Read(buffer, -1), 0);
    EXPECT_EQ(stream.ReadString(std::int64_t{1} << 40), ""); // reserves nothing it cannot fill
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadString(std::int64_t{1} << 40), "abc");
}

TEST(TMemoryStream, GapsAndGrownSizesAreZeroBytes)
{
    TMemoryStream stream;
    stream.WriteString("abcdef");
    stream.SetSize(2); // keeps the block, forgets the bytes
    EXPECT_EQ(stream.Position(), 2);
    // Offsets 2 and 3 of the kept block held c and d, so growing has to clear them; otherwise old
    // bytes would come back.
    stream.SetSize(4);
    EXPECT_EQ(stream.DataString(), std::string("ab\0\0", 4));

    stream.SetPosition(6);
    // The write starts past the end of 4 bytes: offsets 4 and 5 become zero, z lands at 6 and the
    // size is 7.
    stream.WriteString("z");
    EXPECT_EQ(stream.DataString(), std::string("ab\0\0\0\0z", 7));

    stream.SetPosition(3);
    stream.SetSize(-5);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(TMemoryStream, GrowsAcrossManyWritesAndClears)
{
    TMemoryStream stream;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        stream.WriteString(piece);
        expected += piece;
    }
    EXPECT_EQ(stream.DataString(), expected);

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    // Clear gives up the block, unlike SetSize, which keeps it; DataString has to cope with the
    // null pointer.
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_EQ(stream.DataString(), "");
}

TEST(TMemoryStream, ReservedRoomBecomesContentOnlyWhenCommitted)
{
    TMemoryStream stream;
    stream.WriteString("ab");
    // ReserveWrite gives room at the position without moving it or the size. Five bytes are
    // written at offsets 2 to 6 but only three are committed, so f and g stay outside the content.
    std::memcpy(stream.ReserveWrite(5), "cdefg", 5);
    EXPECT_EQ(stream.Size(), 2);
    EXPECT_EQ(stream.Position(), 2);
    stream.CommitWrite(3);
    EXPECT_EQ(stream.DataString(), "abcde");
    EXPECT_EQ(stream.Position(), 5);

    // A gap before the position is zero bytes, as with Write.
    stream.SetPosition(8);
    // f and g were written to offsets 5 and 6 before, so the zeros expected there show that the
    // gap is really cleared.
    std::memcpy(stream.ReserveWrite(2), "xy", 2);
    stream.CommitWrite(2);
    EXPECT_EQ(stream.DataString(), std::string("abcde\0\0\0xy", 10));

    // Committed inside the content, it overwrites and does not grow the stream.
    stream.SetPosition(1);
    std::memcpy(stream.ReserveWrite(1), "B", 1);
    stream.CommitWrite(1);
    EXPECT_EQ(stream.DataString(), std::string("aBcde\0\0\0xy", 10));
}

TEST(TMemoryStream, GrownSizesAreZeroEvenOverRoomThatWasWrittenButNotCommitted)
{
    TMemoryStream stream;
    stream.WriteString("abc");
    std::memset(stream.ReserveWrite(100), 'Z', 100);
    stream.SetSize(6);
    EXPECT_EQ(stream.DataString(), std::string("abc\0\0\0", 6));
}

TEST(TMemoryStream, CapacityGrowsGeometricallyAndKeepsTheContent)
{
    TMemoryStream stream;
    stream.SetCapacity(100);
    EXPECT_GE(stream.Capacity(), 100);
    EXPECT_EQ(stream.Size(), 0);

    // A megabyte written a byte at a time moves to a new block only a few times.
    int growths = 0;
    std::int64_t capacity = stream.Capacity();
    for (int i = 0; i < (1 << 20); ++i) {
        const char c = static_cast<char>('a' + i % 26);
        stream.Write(&c, 1);
        if (stream.Capacity() != capacity) {
            ++growths;
            capacity = stream.Capacity();
        }
    }
    // Growth by a fixed step would take far more moves: with steps of 4096 bytes, a megabyte needs
    // 256.
    EXPECT_LE(growths, 12);
    EXPECT_EQ(stream.Size(), 1 << 20);
    const std::string data = stream.DataString();
    bool same = true;
    for (int i = 0; i < (1 << 20) && same; ++i) {
        same = data[static_cast<std::size_t>(i)] == static_cast<char>('a' + i % 26);
    }
    EXPECT_TRUE(same);

    // Shrinking keeps the block.
    stream.SetSize(10);
    EXPECT_EQ(stream.Capacity(), capacity);
}

TEST(TMemoryStream, ALargeBlockKeepsItsBytesAcrossGrowthsAndReleases)
{
    // Past a few megabytes the block is mapped and moved rather than copied.
    TMemoryStream stream;
    std::string piece(1 << 20, '\0');
    for (int i = 0; i < 20; ++i) {
        std::memset(piece.data(), 'a' + i, piece.size());
        stream.WriteString(piece);
    }
    EXPECT_EQ(stream.Size(), 20 << 20);
    EXPECT_GE(stream.Capacity(), 20 << 20);
    bool same = true;
    for (int i = 0; i < 20 && same; ++i) {
        // Each megabyte holds a letter of its own, so a piece lost or put in the wrong place by a
        // move shows up. One byte inside it and its last byte are looked at: for i = 0, offsets
        // 12345 and 1048575.
        same = stream.Memory()[(i << 20) + 12345] == static_cast<char>('a' + i) &&
               stream.Memory()[((i + 1) << 20) - 1] == static_cast<char>('a' + i);
    }
    EXPECT_TRUE(same);
    stream.SetSize(30 << 20); // grown bytes are zero in a mapped block too
    EXPECT_EQ(stream.Memory()[(30 << 20) - 1], '\0');
    stream.Clear();
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_EQ(stream.Capacity(), 0);
}

// Bytes of the pages from `start` on (`length` bytes) that are present in memory.
std::int64_t PresentBytes(const char* start, std::int64_t length)
{
    // mincore fills one byte per page, hence the rounding up. It fails unless start lies on a page
    // boundary, which the block of a large stream must therefore do. The -1 returned on failure
    // then fails the caller's lower bound too.
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> present(static_cast<std::size_t>((length + page - 1) / page));
    if (::mincore(const_cast<char*>(start), static_cast<std::size_t>(length), present.data()) !=
        0) {
        ADD_FAILURE() << "mincore: " << std::strerror(errno);
        return -1;
    }
    std::int64_t bytes = 0;
    for (const unsigned char p : present) {
        // The lowest bit says whether the page is present; the others are masked off. Whole pages
        // are counted.
        bytes += (p & 1) != 0 ? page : 0;
    }
    return bytes;
}

TEST(TMemoryStream, ALargeBlockIsMadePresentOnlyJustAheadOfTheWrites)
{
    // 65 MiB in receive-sized pieces grow the block to twice that; only the written part
    // and at most one huge page (2 MiB) ahead of it may be present.
    constexpr std::int64_t kSize = std::int64_t{65} << 20;
    constexpr std::int64_t kPiece = 32768;
    TMemoryStream stream;
    for (std::int64_t written = 0; written < kSize; written += kPiece) {
        char* room = stream.ReserveWrite(kPiece);
        std::memset(room, static_cast<int>('a' + written / (1 << 20) % 26), kPiece);
        stream.CommitWrite(kPiece);
    }
    // Without a large unwritten tail the upper limit below would prove nothing: 128 MiB of room
    // against 65 written leaves at least 63 untouched.
    ASSERT_GE(stream.Capacity(), std::int64_t{128} << 20);
    const std::int64_t present = PresentBytes(stream.Memory(), stream.Capacity());
    EXPECT_GE(present, kSize);
    EXPECT_LE(present, kSize + (std::int64_t{2} << 20));
    EXPECT_EQ(stream.Memory()[kSize - 1], static_cast<char>('a' + 64 % 26));
    EXPECT_EQ(stream.Memory()[(std::int64_t{40} << 20) + 5], static_cast<char>('a' + 40 % 26));
}

// Counts positions from a fixed offset into the block, overriding Seek alone, as a queue
// that skips consumed bytes does.
class TSkippingStream : public TMemoryStream
{
public:
    explicit TSkippingStream(std::int64_t skip) : skip_(skip) {}
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        // Only an offset from the beginning needs the shift; those from the position or the end
        // are relative already. With a skip of 3, Seek(0, soBeginning) goes to 3 in the block and
        // returns 0.
        const std::int64_t physical =
            TMemoryStream::Seek(origin == soBeginning ? offset + skip_ : offset, origin);
        return physical - skip_;
    }

private:
    std::int64_t skip_;
};

TEST(TStream, SizeAndPositionFollowAnOverriddenSeek)
{
    TSkippingStream stream(3);
    stream.WriteString("xyzdata");
    // The text went in at offset 0 of the block, so xyz falls in the skipped part: 7 bytes less 3
    // leave 4. A Size or Position that did not go through the overridden Seek would give 7.
    EXPECT_EQ(stream.Size(), 4);
    EXPECT_EQ(stream.Position(), 4);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadString(10), "data");
}

TEST(TStringStream, StartsWithItsTextAtPositionZero)
{
    TStringStream stream(std::string("a\0b", 3));
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_EQ(stream.ReadString(3), std::string("a\0b", 3));
    stream.WriteString("c");
    EXPECT_EQ(stream.DataString(), std::string("a\0bc", 4));
}

class TFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hostrix-streams-XXXXXX";
        // mkdtemp puts the chosen name into the array itself, so the array must be writable, and
        // dir_ takes it only after success.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // rmdir removes only an empty directory, so a test that makes a file other than data.bin must
    // delete it itself.
    void TearDown() override
    {
        ::unlink(Path("data.bin").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(TFileStreamTest, CreatesWritesAndReadsBack)
{
    {
        TFileStream out(Path("data.bin"), fmCreate);
        EXPECT_EQ(out.WriteString(std::string("line\0two", 8)), 8);
        EXPECT_EQ(out.Size(), 8);
    }
    {
        TFileStream in(Path("data.bin"), fmOpenRead);
        EXPECT_EQ(in.Size(), 8);
        in.SetPosition(5);
        EXPECT_EQ(in.ReadString(100), "two");
        char c = 0;
        EXPECT_EQ(in.Read(&c, 1), 0);
        EXPECT_EQ(in.Seek(-3, soEnd), 5);
        EXPECT_EQ(in.Seek(-50, soCurrent), 0);
        EXPECT_THROW(in.WriteString("x"), EIdException); // opened for reading only
    }
}

TEST_F(TFileStreamTest, SetSizeCutsAndMovesThePosition)
{
    TFileStream file(Path("data.bin"), fmCreate);
    file.WriteString("0123456789");
    file.SetSize(4);
    EXPECT_EQ(file.Position(), 4);
    file.SetPosition(0);
    EXPECT_EQ(file.ReadString(10), "0123");

    // Opens the same file a second time while the first stream is still open; the 0123 read back
    // shows that this mode keeps the content.
    TFileStream again(Path("data.bin"), fmOpenReadWrite);
    again.Seek(0, soEnd);
    again.WriteString("!");
    again.SetPosition(0);
    EXPECT_EQ(again.ReadString(10), "0123!");
}

TEST_F(TFileStreamTest, OpenFailuresRaise)
{
    try {
        TFileStream missing(Path("missing.txt"), fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EIdFileNotFound& e) {
        EXPECT_EQ(e.Message(), "File \"" + Path("missing.txt") + "\" not found");
    }
    EXPECT_THROW(TFileStream(dir_, fmOpenRead), EIdException);
    EXPECT_THROW(TFileStream(Path("no-such-dir/x"), fmCreate), EIdFileNotFound);
}

} // namespace
} // namespace hostrix
