// Pacing of query starts, on a clock of the test's own.
#include "survey/RateLimiter.h"

#include <gtest/gtest.h>
#include <vector>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using TClock = TRateLimiter::TClock;

struct FakeTime
{
    TClock::time_point Now{};
    TRateLimiter Limiter(double APerSecond)
    {
        return TRateLimiter(
            APerSecond, [this] { return Now; }, [this](TClock::duration AWait) { Now += AWait; });
    }
};

TEST(RateLimiter, SpacesStartsEvenlyWithoutABurst)
{
    FakeTime time;
    TRateLimiter limiter = time.Limiter(20);
    const std::atomic<bool> stop{false};
    std::vector<TClock::duration> starts;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(limiter.Acquire(stop));
        starts.push_back(time.Now.time_since_epoch());
    }
    EXPECT_EQ(starts, (std::vector<TClock::duration>{0ms, 50ms, 100ms, 150ms, 200ms}));
    // After an idle second the next start is at once, and the one after a slot later: an
    // idle time is not made up with a burst.
    time.Now += 1s;
    ASSERT_TRUE(limiter.Acquire(stop));
    const TClock::time_point resumed = time.Now;
    ASSERT_TRUE(limiter.Acquire(stop));
    EXPECT_EQ(time.Now - resumed, 50ms);
}

TEST(RateLimiter, AStopEndsTheWait)
{
    FakeTime time;
    TRateLimiter limiter = time.Limiter(0.5); // one start every 2 s
    std::atomic<bool> stop{false};
    ASSERT_TRUE(limiter.Acquire(stop));
    stop = true;
    EXPECT_FALSE(limiter.Acquire(stop));
    EXPECT_LT(time.Now.time_since_epoch(), 2s);
}

} // namespace
} // namespace hostrix
