#include "survey/RateLimiter.h"

#include <algorithm>
#include <thread>

namespace hostrix {

TRateLimiter::TRateLimiter(double APerSecond, TNow ANow, TSleep ASleep)
    : FInterval(std::chrono::duration_cast<TClock::duration>(
          std::chrono::duration<double>(1.0 / APerSecond))),
      FNow(std::move(ANow)), FSleep(std::move(ASleep))
{
    if (!FSleep) {
        FSleep = [](TClock::duration AWait) { std::this_thread::sleep_for(AWait); };
    }
}

bool TRateLimiter::Acquire(const std::atomic<bool>& AStop)
{
    TClock::time_point slot;
    {
        // Slots are handed out in order; a survey that fell behind (slow workers) does not
        // make up for it with a burst: the next slot is never before now.
        const std::lock_guard<std::mutex> guard(FLock);
        const TClock::time_point now = FNow();
        slot = FStarted ? std::max(FNext, now) : now;
        FStarted = true;
        FNext = slot + FInterval;
    }
    for (;;) {
        if (AStop.load()) {
            return false;
        }
        const TClock::time_point now = FNow();
        if (now >= slot) {
            return true;
        }
        FSleep(std::min<TClock::duration>(slot - now, std::chrono::milliseconds(100)));
    }
}

} // namespace hostrix
