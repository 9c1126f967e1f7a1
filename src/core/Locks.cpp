/*
 * Grants and releases a lock for many readers or one writer, with all its state guarded by mutex_.
 * Threads that must wait sleep on changed_, which is notified when the last reader leaves and when
 * a write lock ends. A writer's own reads are counted in writerReads_, so readers_ is empty while
 * writer_ is set.
 */
#include "core/Locks.h"

namespace hostrix {

void TMultiReadExclusiveWriteSynchronizer::BeginRead()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (writer_ == self) {
        ++writerReads_;
        return;
    }
    const auto held = readers_.find(self);
    if (held != readers_.end()) {
        // Waiting for a waiting writer here would wait for ourselves.
        ++held->second;
        return;
    }
    // A count of waiting writers above zero holds back new readers even while others are still
    // reading.
    changed_.wait(guard, [&] { return writer_ == std::thread::id() && waitingWriters_ == 0; });
    readers_[self] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(mutex_);
    if (writer_ == self) {
        if (writerReads_ > 0) {
            --writerReads_;
        }
        return;
    }
    const auto held = readers_.find(self);
    if (held == readers_.end()) {
        return;
    }
    if (--held->second == 0) {
        readers_.erase(held);
        if (readers_.empty()) {
            changed_.notify_all();
        }
    }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (writer_ == self) {
        ++writeDepth_;
        return true;
    }
    int ownReads = 0;
    const auto held = readers_.find(self);
    if (held != readers_.end()) {
        ownReads = held->second;
        readers_.erase(held);
        if (readers_.empty()) {
            changed_.notify_all();
        }
    }
    // If the count is 7 here and still 7 at the grant, nobody wrote in between and the result is
    // true; 8 gives false.
    const std::uint64_t writesBefore = writes_;
    ++waitingWriters_;
    changed_.wait(guard, [&] { return writer_ == std::thread::id() && readers_.empty(); });
    --waitingWriters_;
    writer_ = self;
    writeDepth_ = 1;
    writerReads_ = ownReads;
    return writes_++ == writesBefore;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(mutex_);
    // The owner test comes first, so a foreign thread never lowers the depth. Nested writes
    // release only at depth 0.
    if (writer_ != self || --writeDepth_ > 0) {
        return;
    }
    writer_ = std::thread::id();
    if (writerReads_ > 0) {
        // Read locks taken while writing, or held before an upgrade, stay taken.
        readers_[self] = writerReads_;
        writerReads_ = 0;
    }
    changed_.notify_all();
}

} // namespace hostrix
