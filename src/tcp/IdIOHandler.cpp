#include "tcp/IdIOHandler.h"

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

int TIdIOHandler::ReceiveRawWithin(void* ABuffer, int ALength, int ATimeout)
{
    if (!AwaitReadable(ATimeout)) {
        return ReceiveWouldWait;
    }
    return ReceiveRaw(ABuffer, ALength);
}

} // namespace hostrix
