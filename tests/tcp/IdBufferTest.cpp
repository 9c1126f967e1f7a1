/*
 * Checks a byte queue that is written at its end and taken from its front, where taken bytes are
 * at first only counted as consumed and the data start moves on. The managed buffer's tests follow
 * that consumed prefix: when it is dropped, how positions count past it, and when the memory block
 * is kept or freed. A typed suite runs the shared edge cases on the simple and the managed buffer
 * alike. Notices of taken bytes are gathered in a log whose counts show which calls report and
 * which stay silent.
 */
#include "tcp/IdBuffer.h"

#include "core/IdException.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

// Records every bytes-taken notice.
struct TakenLog
{
    std::vector<std::int64_t> counts;
    // The returned function holds a pointer to this log, so the log must outlive the buffer; the
    // tests declare it first for that reason.
    TIdBytesTakenEvent Event()
    {
        return [this](TIdSimpleBuffer*, std::int64_t n) { counts.push_back(n); };
    }
};

// Byte i is the last decimal digit of i, so bytes moved to a wrong place show up in a comparison
// unless they are off by a multiple of ten.
std::string Digits(std::size_t n)
{
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>('0' + i % 10);
    }
    return text;
}

// Writing goes to the current position, so the seek to the end is what makes this an append.
template <class Buffer> void Fill(Buffer& buffer, const std::string& bytes)
{
    buffer.Seek(0, soEnd);
    buffer.WriteString(bytes);
}

TEST(ManagedBuffer, DropAdvancesDataStartAndTakeOfTheRestStartsAgainAtTheFront)
{
    TIdManagedBuffer buffer;
    Fill(buffer, "0123456789");
    buffer.DropBytes(4);
    EXPECT_EQ(buffer.Size(), 6);
    EXPECT_EQ(buffer.ConsumedCount(), 4);
    EXPECT_EQ(buffer.DataStart(), buffer.Memory() + 4);

    const char* block = buffer.Memory();
    // Taking the last byte sets the consumed count back to 0, so the next bytes are written from
    // the front of the same block again.
    EXPECT_EQ(buffer.TakeText(6), "456789");
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.ConsumedCount(), 0);
    // The block stays for the next bytes.
    EXPECT_EQ(buffer.Memory(), block);
    Fill(buffer, "ab");
    EXPECT_EQ(buffer.DataStart(), block);
    EXPECT_EQ(buffer.TakeText(2), "ab");
}

TEST(ManagedBuffer, AnEmptiedQueueKeepsOnlyABlockOfModestSize)
{
    TIdManagedBuffer buffer;
    Fill(buffer, Digits(1000));
    const char* small = buffer.Memory();
    buffer.ResetQueue();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Memory(), small);

    // One byte above the limit forces a block too large to keep, so emptying the buffer must free
    // it and leave a null pointer and no capacity.
    Fill(buffer, Digits(static_cast<std::size_t>(buffer.KeptBlockLimit) + 1));
    buffer.DropBytes(buffer.Size());
    EXPECT_EQ(buffer.Memory(), nullptr);
    EXPECT_EQ(buffer.Capacity(), 0);
}

TEST(ManagedBuffer, BytesReceivedInPlaceAreAppendedAfterTheConsumedPrefix)
{
    TakenLog log;
    TIdManagedBuffer buffer(log.Event());
    Fill(buffer, "abcdef");
    EXPECT_EQ(buffer.TakeText(2), "ab");
    char* room = buffer.ReserveAppend(100);
    // Ten bytes are copied into the room but only three are committed below; the other seven never
    // become part of the content.
    std::memcpy(room, "XYZ-unused", 10);
    EXPECT_EQ(buffer.Size(), 4); // nothing appended before AppendReserved
    buffer.AppendReserved(3);
    EXPECT_EQ(buffer.Size(), 7);
    EXPECT_EQ(buffer.TakeText(7), "cdefXYZ");
    // Only the two takes are reported; reserving and appending are not.
    EXPECT_EQ(log.counts, (std::vector<std::int64_t>{2, 7}));
}

TEST(ManagedBuffer, AppendAfterAConsumedPrefixGrowsByTheAppendedCount)
{
    TIdManagedBuffer buffer;
    Fill(buffer, "abcdef");
    EXPECT_EQ(buffer.TakeText(2), "ab");
    Fill(buffer, "XYZ");
    // Four bytes left and three new ones make 7; the consumed prefix of 2 must not be counted in.
    EXPECT_EQ(buffer.Size(), 7);
    EXPECT_EQ(buffer.ConsumedCount(), 2);
    EXPECT_EQ(std::string(buffer.DataStart(), 7), "cdefXYZ");
}

TEST(ManagedBuffer, PositionsAndReadsCountFromTheFirstUnconsumedByte)
{
    TIdManagedBuffer buffer;
    Fill(buffer, "abcdef");
    buffer.DropBytes(3);
    EXPECT_EQ(buffer.Seek(0, soBeginning), 0);
    EXPECT_EQ(buffer.ReadString(2), "de");
    EXPECT_EQ(buffer.Position(), 2);
    // From position 2 this would lead to -8. It stops at 0, which is the "d" and not the consumed
    // "c" before it.
    EXPECT_EQ(buffer.Seek(-10, soCurrent), 0); // never before the unconsumed bytes
    EXPECT_EQ(buffer.ReadString(1), "d");
    EXPECT_EQ(buffer.Seek(0, soEnd), 3);
    // The new size counts unconsumed bytes too: of "def" only "d" is left.
    buffer.SetSize(1);
    EXPECT_EQ(buffer.Size(), 1);
    EXPECT_EQ(std::string(buffer.DataStart(), 1), "d");
}

TEST(ManagedBuffer, CompactsExactlyWhenTheConsumedCountReachesTheThreshold)
{
    const std::string content = Digits(40000);
    struct Case
    {
        std::int64_t step;
        std::int64_t compactsAfter; // consumed count at which the move happens
    };
    // The consumed prefix is dropped once it reaches 32768 bytes. Steps of 1 meet that exactly;
    // steps of 1000 are still below it at 32000 and pass it at 33000; a single step of 32768 gets
    // there at once, so the loop below does not run for it.
    for (const Case& c : {Case{1, 32768}, Case{1000, 33000}, Case{32768, 32768}}) {
        SCOPED_TRACE(c.step);
        TIdManagedBuffer buffer;
        Fill(buffer, content);
        std::int64_t taken = 0;
        // Stops one step short of the move. For steps of 1000 that is after 32 drops, and the take
        // that follows is the 33rd.
        while (taken + c.step < c.compactsAfter) {
            buffer.DropBytes(c.step);
            taken += c.step;
            ASSERT_EQ(buffer.ConsumedCount(), taken);
        }
        // The step that triggers the move must still return the right text, so it has to be copied
        // out before the remaining bytes are moved over it.
        EXPECT_EQ(buffer.TakeText(c.step), content.substr(taken, c.step));
        taken += c.step;
        EXPECT_EQ(buffer.ConsumedCount(), 0);
        EXPECT_EQ(buffer.DataStart(), buffer.Memory());
        EXPECT_EQ(buffer.Size(), 40000 - taken);
        EXPECT_EQ(buffer.TakeText(buffer.Size()), content.substr(taken));
    }
}

// Both buffers behave alike at their edges.
template <class Buffer> class BufferEdges : public testing::Test
{
};
using BufferTypes = testing::Types<TIdSimpleBuffer, TIdManagedBuffer>;
// Every TYPED_TEST below runs once for each of the two buffer types.
TYPED_TEST_SUITE(BufferEdges, BufferTypes);

TYPED_TEST(BufferEdges, TakingNothingFromAnEmptyBufferStillNotifies)
{
    TakenLog log;
    TypeParam buffer(log.Event());
    EXPECT_EQ(buffer.TakeText(0), "");
    // A take of no bytes is still an event: one notice with the count 0.
    EXPECT_EQ(log.counts, std::vector<std::int64_t>{0});
}

TYPED_TEST(BufferEdges, TakingMoreThanHeldFailsAndKeepsTheBytes)
{
    TakenLog log;
    TypeParam buffer(log.Event());
    Fill(buffer, "abcd");
    buffer.DropBytes(1);
    try {
        // Four bytes were written but only three are left, so the check must go by the unconsumed
        // bytes.
        buffer.TakeText(4);
        FAIL() << "no exception";
    } catch (const EIdNotEnoughDataInBuffer& e) {
        EXPECT_STREQ(e.what(), "Not enough data in buffer.");
    }
    EXPECT_THROW(buffer.DropBytes(4), EIdNotEnoughDataInBuffer);
    EXPECT_EQ(buffer.TakeText(3), "bcd");
    // The two failed calls leave no notice, only the drop of 1 and the last take of 3.
    EXPECT_EQ(log.counts, (std::vector<std::int64_t>{1, 3}));
}

TYPED_TEST(BufferEdges, TakesFromTheFrontInOrder)
{
    TakenLog log;
    TypeParam buffer(log.Event());
    Fill(buffer, "hello, world");
    EXPECT_EQ(buffer.TakeText(5), "hello");
    buffer.DropBytes(2);
    Fill(buffer, "!");
    EXPECT_EQ(buffer.Size(), 6);
    // The five bytes of "world" left after the take and the drop are joined by the new "!", so old
    // and new bytes come out in one piece.
    EXPECT_EQ(buffer.TakeText(6), "world!");
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(log.counts, (std::vector<std::int64_t>{5, 2, 6}));
}

// Both ways empty the buffer, but only bytes dropped count as taken; a reset discards them without
// a notice.
TEST(ManagedBuffer, ResetQueueTellsNothingWhileDroppingEverythingDoes)
{
    TakenLog log;
    TIdManagedBuffer buffer(log.Event());
    Fill(buffer, "abc");
    buffer.ResetQueue();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_TRUE(log.counts.empty());
    Fill(buffer, "abc");
    buffer.DropBytes(3);
    EXPECT_EQ(log.counts, std::vector<std::int64_t>{3});
}

} // namespace
} // namespace hostrix
