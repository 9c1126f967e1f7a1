// At most N queries started per second, spaced evenly (one every 1/N s) rather than in
// bursts, shared by every worker of a survey.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace hostrix {

class TRateLimiter
{
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;
    using TSleep = std::function<void(TClock::duration)>;

    // `APerSecond` > 0. The clock and the sleep are the system's unless a test gives its own.
    explicit TRateLimiter(double APerSecond, TNow ANow = TClock::now, TSleep ASleep = {});

    // Waits for the next start slot, which is taken then. False, without taking one, once
    // `AStop` is set (asked at least every 100 ms while waiting).
    bool Acquire(const std::atomic<bool>& AStop);

private:
    TClock::duration FInterval;
    TNow FNow;
    TSleep FSleep;
    std::mutex FLock;
    TClock::time_point FNext{};
    bool FStarted = false;
};

} // namespace hostrix
