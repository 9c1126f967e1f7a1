// Which failed queries a survey asks again, and after what pause: only those that never saw
// a reply byte because the connection failed, was reset or timed out. Replies, HTTP errors
// and everything else are answers and never asked again.
#pragma once

#include <chrono>
#include <string>

namespace hostrix {

struct TQueryFailure
{
    std::string ErrorClass;    // the exception the query raised
    int SocketError = 0;       // its socket error number (Winsock values), 0 when none
    bool ReplyStarted = false; // a byte of a reply had arrived
};

class TRetryPolicy
{
public:
    // Up to `ARetries` further attempts, the pauses growing from `AFirstPause` (doubling, at
    // most AMaxPause).
    explicit TRetryPolicy(int ARetries,
                          std::chrono::milliseconds AFirstPause = std::chrono::milliseconds(200),
                          std::chrono::milliseconds AMaxPause = std::chrono::milliseconds(5000));

    int Retries() const { return FRetries; }
    // Whether a query that failed so on its `AAttempt`-th attempt (1 for the first) is asked
    // again.
    bool ShouldRetry(const TQueryFailure& AFailure, int AAttempt) const;
    // The pause before attempt `AAttempt` + 1.
    std::chrono::milliseconds PauseAfter(int AAttempt) const;

    // Whether the failure is one a retry may mend (connect failed, reset, timed out, before
    // any reply byte).
    static bool IsTransient(const TQueryFailure& AFailure);

private:
    int FRetries;
    std::chrono::milliseconds FFirstPause;
    std::chrono::milliseconds FMaxPause;
};

} // namespace hostrix
