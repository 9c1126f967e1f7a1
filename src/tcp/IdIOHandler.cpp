#include "tcp/IdIOHandler.h"

#include <algorithm>
#include <climits>

namespace hostrix {

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner)
{
}

TIdIOHandler::~TIdIOHandler()
{
    TIdIOHandler::CloseHandler();
}

void TIdIOHandler::EstablishConnection(const std::string&, int, const std::string&, int, int, int,
                                       int)
{
}

int TIdIOHandler::ReceiveRawIfReady(void*, int)
{
    return ReceiveWouldWait;
}

int TIdIOHandler::WithinDeadline(int ATimeout) const
{
    if (ReadDeadline == std::chrono::steady_clock::time_point{} || ATimeout == 0) {
        return ATimeout;
    }
    // Rounded up, so that a wait never ends before the deadline.
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(
                               ReadDeadline - std::chrono::steady_clock::now())
                               .count();
    if (left <= 0) {
        return 0;
    }
    return ATimeout < 0 || ATimeout > left ? static_cast<int>(std::min<long long>(left, INT_MAX))
                                           : ATimeout;
}

int TIdIOHandler::ReceiveRawWithin(void* ABuffer, int ALength, int ATimeout)
{
    if (!AwaitReadable(ATimeout)) {
        return ReceiveWouldWait;
    }
    return ReceiveRaw(ABuffer, ALength);
}

} // namespace hostrix
