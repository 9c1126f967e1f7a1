/// @file
/// The reentrant multi-reader, single-writer lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace hostrix {

/// Many threads may read at once, or one thread may write.
///
/// - The writing thread may take the write lock again and may take the read lock; each take
///   is released by its own End call.
/// - A thread may take the read lock again while it holds it, also while a writer waits.
/// - A reader that asks for the write lock gives up its read lock while it waits (so two such
///   readers cannot block each other) and gets it back when it ends writing; BeginWrite then
///   reports whether another writer came in between. Data read before BeginWrite may have
///   changed when it reports false.
/// - Waiting writers go before new readers, so readers cannot starve a writer.
/// An End call by a thread that holds no such lock does nothing.
class TMultiReadExclusiveWriteSynchronizer
{
public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    TMultiReadExclusiveWriteSynchronizer&
    operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

    void BeginRead();
    void EndRead();
    /// True when no other thread wrote between this call and the moment the lock was given.
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, int> readers_; ///< read locks held by threads other than the writer
    std::thread::id writer_;
    int writeDepth_ = 0;
    int writerReads_ = 0; ///< read locks held by the writer (kept when it stops writing)
    int waitingWriters_ = 0;
    std::uint64_t writes_ = 0; ///< write locks ever given
};

/// Holds the read lock for its lifetime.
class TReadLockGuard
{
public:
    explicit TReadLockGuard(TMultiReadExclusiveWriteSynchronizer& lock) : lock_(lock)
    {
        lock_.BeginRead();
    }
    ~TReadLockGuard() { lock_.EndRead(); }
    TReadLockGuard(const TReadLockGuard&) = delete;
    TReadLockGuard& operator=(const TReadLockGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& lock_;
};

/// Holds the write lock for its lifetime.
class TWriteLockGuard
{
public:
    explicit TWriteLockGuard(TMultiReadExclusiveWriteSynchronizer& lock) : lock_(lock)
    {
        untouched_ = lock_.BeginWrite();
    }
    ~TWriteLockGuard() { lock_.EndWrite(); }
    TWriteLockGuard(const TWriteLockGuard&) = delete;
    TWriteLockGuard& operator=(const TWriteLockGuard&) = delete;

    /// What BeginWrite reported.
    bool Untouched() const { return untouched_; }

private:
    TMultiReadExclusiveWriteSynchronizer& lock_;
    bool untouched_ = true;
};

} // namespace hostrix
