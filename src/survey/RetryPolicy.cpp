#include "survey/RetryPolicy.h"

#include <algorithm>

namespace hostrix {

namespace {

// Winsock numbers of the failures of a connection itself (refused, reset, aborted, timed
// out, host or network unreachable or down).
bool IsConnectionError(int AError)
{
    switch (AError) {
    case 10050: // network down
    case 10051: // network unreachable
    case 10052: // network reset
    case 10053: // connection aborted
    case 10054: // connection reset by peer
    case 10060: // timed out
    case 10061: // refused
    case 10064: // host down
    case 10065: // host unreachable
        return true;
    default:
        return false;
    }
}

} // namespace

TRetryPolicy::TRetryPolicy(int ARetries, std::chrono::milliseconds AFirstPause,
                           std::chrono::milliseconds AMaxPause)
    : FRetries(std::max(ARetries, 0)), FFirstPause(AFirstPause), FMaxPause(AMaxPause)
{
}

bool TRetryPolicy::IsTransient(const TQueryFailure& AFailure)
{
    if (AFailure.ReplyStarted) {
        return false;
    }
    const std::string& name = AFailure.ErrorClass;
    if (name == "EIdConnectTimeout" || name == "EIdReadTimeout" || name == "EIdConnectException") {
        return true;
    }
    if (name == "EIdSocketError" || name == "EIdSocketHandleError") {
        return IsConnectionError(AFailure.SocketError);
    }
    return false;
}

bool TRetryPolicy::ShouldRetry(const TQueryFailure& AFailure, int AAttempt) const
{
    return AAttempt <= FRetries && IsTransient(AFailure);
}

std::chrono::milliseconds TRetryPolicy::PauseAfter(int AAttempt) const
{
    std::chrono::milliseconds pause = FFirstPause;
    for (int i = 1; i < AAttempt && pause < FMaxPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, FMaxPause);
}

} // namespace hostrix
