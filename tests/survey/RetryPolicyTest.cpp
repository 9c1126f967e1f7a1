// Which failures are asked again, and the growing pauses between attempts.
#include "survey/RetryPolicy.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

using namespace std::chrono_literals;

TEST(RetryPolicy, RetriesOnlyConnectionFailuresBeforeAnyReplyByte)
{
    struct Case
    {
        const char* Name;
        TQueryFailure Failure;
        bool Retried;
    };
    // The three values are the exception's class name, the socket error and whether reply bytes
    // had come. The class alone does not decide: 10061 and 11001 share one and differ in the
    // outcome, and 10054 is retried only while no reply has begun. A connection closed without a
    // reply is not retried either.
    const Case cases[] = {
        {"refused", {"EIdSocketError", 10061, false}, true},
        {"reset", {"EIdSocketError", 10054, false}, true},
        {"connect timeout", {"EIdConnectTimeout", 0, false}, true},
        {"read timeout, no reply", {"EIdReadTimeout", 0, false}, true},
        {"read timeout in a reply", {"EIdReadTimeout", 0, true}, false},
        {"reset in a reply", {"EIdSocketError", 10054, true}, false},
        {"unknown host", {"EIdSocketError", 11001, false}, false},
        {"HTTP error", {"EIdHTTPProtocolException", 0, true}, false},
        {"closed without reply", {"EIdConnClosedGracefully", 0, false}, false},
        {"TLS handshake", {"EIdOSSLConnectError", 0, false}, false},
    };
    const TRetryPolicy policy(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // This is the first of three allowed retries, so a refusal here comes from the kind of
        // failure and not from the count.
        EXPECT_EQ(policy.ShouldRetry(c.Failure, 1), c.Retried);
    }
}

TEST(RetryPolicy, StopsAfterItsRetriesWithGrowingPauses)
{
    const TQueryFailure refused{"EIdSocketError", 10061, false};
    const TRetryPolicy policy(2, 100ms, 250ms);
    EXPECT_TRUE(policy.ShouldRetry(refused, 1));
    EXPECT_TRUE(policy.ShouldRetry(refused, 2));
    // The number passed is that of the attempts made: two retries allow three attempts in all.
    EXPECT_FALSE(policy.ShouldRetry(refused, 3));
    EXPECT_EQ(policy.PauseAfter(1), 100ms);
    EXPECT_EQ(policy.PauseAfter(2), 200ms);
    // The next larger pause would pass the limit of 250 ms and is held there.
    EXPECT_EQ(policy.PauseAfter(3), 250ms);
    EXPECT_FALSE(TRetryPolicy(0).ShouldRetry(refused, 1));
}

} // namespace
} // namespace hostrix
