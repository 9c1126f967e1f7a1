/*
 * Tests a nestable lock with many readers or one writer by running real threads against it and
 * checking who gets in and in what order. The threads run inside FinishesInTime, so a deadlock
 * ends the program instead of hanging it, and Gate lets one thread wait until others have got to a
 * known point. To show that a thread is blocked, the tests sleep for a short time and then check a
 * flag the thread sets once inside, so they depend on time as well as on gates.
 */
#include "core/Locks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// A lock that never lets go must not hang the test program: it stops with a message.
template <class F> void FinishesInTime(F body)
{
    // The body gets its own thread, so this one can keep the time. On a timeout the program has to
    // stop here: the destructor of a future from std::async waits for its task, so returning or
    // throwing would hang on the stuck thread.
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "lock test did not finish in time: a thread is stuck\n");
        std::abort();
    }
    done.get();
}

// Counts arrivals; waiters wait, for a bounded time, until enough have arrived.
class Gate
{
public:
    void Arrive()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Returns false when the limit passes first. The count does not go down, so a call made after
    // enough arrivals returns true at once, and the predicate also covers a notification sent
    // before the wait began.
    bool WaitFor(int count, std::chrono::milliseconds limit = kDeadline)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(TMultiReadExclusiveWriteSynchronizer, ReadersHoldTheLockTogether)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    Gate inside;
    std::atomic<int> sawAll{0};
    FinishesInTime([&] {
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                TReadLockGuard read(lock);
                inside.Arrive();
                // The read lock is still held here, so the count reaches 4 only when all four
                // readers are inside at once. A lock that let them in one by one would leave the
                // first waiting, with no one else able to arrive.
                if (inside.WaitFor(4)) {
                    ++sawAll;
                }
            });
        }
        for (std::thread& t : readers) {
            t.join();
        }
    });
    EXPECT_EQ(sawAll.load(), 4);
}

TEST(TMultiReadExclusiveWriteSynchronizer, WritersExcludeWritersAndReaders)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    // Plain fields: only the lock keeps them consistent.
    long first = 0;
    long second = 0;
    std::atomic<int> writersInside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> tornReads{0};
    constexpr int kRounds = 2000;
    FinishesInTime([&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < 3; ++w) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    TWriteLockGuard write(lock);
                    // fetch_add gives the value from before, so anything but 0 means another
                    // writer is already inside.
                    if (writersInside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    ++first;
                    // Between the two additions first is one ahead of second; giving up the
                    // processor here makes it likelier that a wrongly admitted thread sees that
                    // state.
                    std::this_thread::yield();
                    ++second;
                    writersInside.fetch_sub(1);
                }
            });
        }
        for (int r = 0; r < 2; ++r) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    TReadLockGuard read(lock);
                    if (writersInside.load() != 0 || first != second) {
                        ++tornReads;
                    }
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    });
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(first, 3 * kRounds);
    EXPECT_EQ(second, 3 * kRounds);
}

TEST(TMultiReadExclusiveWriteSynchronizer, WriterMayWriteAndReadAgainUntilItsLastRelease)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    FinishesInTime([&] {
        Gate started;
        std::atomic<bool> otherIn{false};
        lock.BeginWrite();
        EXPECT_TRUE(lock.BeginWrite()); // write inside write
        lock.BeginRead();               // read while writing
        std::thread other([&] {
            started.Arrive();
            TReadLockGuard read(lock);
            otherIn = true;
        });
        // The other thread arrives before it asks for the lock, so the gate proves only that it
        // runs; the sleep that follows gives it time to reach the lock.
        EXPECT_TRUE(started.WaitFor(1));
        std::this_thread::sleep_for(50ms); // give it a chance to get in wrongly
        EXPECT_FALSE(otherIn.load());

        lock.EndRead();
        // Two BeginWrite calls need two EndWrite calls: this one ends the inner write only, and
        // the outer one must still keep the reader out.
        lock.EndWrite();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(otherIn.load()) << "let in before the outer write ended";

        lock.EndWrite();
        other.join();
        EXPECT_TRUE(otherIn.load());
    });
}

TEST(TMultiReadExclusiveWriteSynchronizer, ReadsTakenWhileWritingOutlastTheWrite)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    FinishesInTime([&] {
        std::atomic<bool> writerIn{false};
        lock.BeginWrite();
        lock.BeginRead();
        lock.EndWrite(); // still reading
        Gate started;
        std::thread writer([&] {
            started.Arrive();
            TWriteLockGuard write(lock);
            writerIn = true;
        });
        EXPECT_TRUE(started.WaitFor(1));
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(writerIn.load());
        lock.EndRead();
        writer.join();
        EXPECT_TRUE(writerIn.load());
    });
}

TEST(TMultiReadExclusiveWriteSynchronizer, ReaderMayReadAgainWhileAWriterWaits)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    FinishesInTime([&] {
        std::atomic<bool> writerIn{false};
        lock.BeginRead();
        Gate started;
        std::thread writer([&] {
            started.Arrive();
            TWriteLockGuard write(lock);
            writerIn = true;
        });
        EXPECT_TRUE(started.WaitFor(1));
        // Let the writer reach its wait; waiting for it here would deadlock a lock that
        // makes a nested read queue behind a waiting writer.
        std::this_thread::sleep_for(50ms);
        lock.BeginRead();
        EXPECT_FALSE(writerIn.load());
        // Each BeginRead needs its own EndRead; the first of these leaves the outer read in force.
        lock.EndRead();
        lock.EndRead();
        writer.join();
        EXPECT_TRUE(writerIn.load());
    });
}

TEST(TMultiReadExclusiveWriteSynchronizer, WaitingWriterGoesBeforeNewReaders)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    FinishesInTime([&] {
        std::mutex orderMutex;
        std::vector<char> order;
        // Called with the lock held, so the letters stand in the order in which the threads got
        // in. The separate mutex keeps the vector sound even if the lock under test lets both in
        // together.
        auto note = [&](char who) {
            std::lock_guard<std::mutex> guard(orderMutex);
            order.push_back(who);
        };
        lock.BeginRead();
        Gate writerStarted;
        Gate readerStarted;
        std::thread writer([&] {
            writerStarted.Arrive();
            TWriteLockGuard write(lock);
            note('W');
        });
        EXPECT_TRUE(writerStarted.WaitFor(1));
        // Time for the writer to reach its wait for our read to end; nothing else shows it.
        std::this_thread::sleep_for(200ms);
        std::thread reader([&] {
            readerStarted.Arrive();
            TReadLockGuard read(lock);
            note('R');
        });
        EXPECT_TRUE(readerStarted.WaitFor(1));
        std::this_thread::sleep_for(50ms);
        // By now the writer and the reader should both be waiting. A lock that let the reader join
        // the read held here would already have noted R, giving R, W.
        lock.EndRead();
        writer.join();
        reader.join();
        EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));
    });
}

TEST(TMultiReadExclusiveWriteSynchronizer, ReadersAskingToWriteDoNotBlockEachOther)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<int> untouched{0};
    std::atomic<int> writes{0};
    FinishesInTime([&] {
        Gate bothReading;
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                lock.BeginRead();
                bothReading.Arrive();
                // Both threads hold a read before either asks to write. If each waited for the
                // other's read to end while keeping its own, neither could go on, so a reader that
                // asks to write must not hold up the other one.
                EXPECT_TRUE(bothReading.WaitFor(2));
                // The result tells whether the data read before is still current, not whether the
                // lock was granted: on false the write lock is held as well and needs its
                // EndWrite.
                if (lock.BeginWrite()) {
                    ++untouched;
                }
                ++writes;
                lock.EndWrite();
                lock.EndRead(); // the read lock came back with the end of the write
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        // Everything was released: a writer gets in at once.
        std::thread last([&] { TWriteLockGuard write(lock); });
        last.join();
    });
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(untouched.load(), 1); // the second one learns that the first wrote meanwhile
}

TEST(TMultiReadExclusiveWriteSynchronizer, UnmatchedEndsChangeNothing)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    FinishesInTime([&] {
        // Ends without a begin must leave no trace, such as a count below zero that would cancel
        // out the read taken next.
        lock.EndRead();
        lock.EndWrite();
        lock.BeginRead();
        std::thread other([&] {
            lock.EndRead(); // holds nothing: must not release the main thread's read
            lock.EndWrite();
        });
        other.join();
        std::atomic<bool> writerIn{false};
        std::thread writer([&] {
            TWriteLockGuard write(lock);
            writerIn = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(writerIn.load());
        lock.EndRead();
        writer.join();
        EXPECT_TRUE(writerIn.load());
    });
}

} // namespace
} // namespace hostrix
