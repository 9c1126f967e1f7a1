// Reading a reply: the status code, the header block, the body in its three forms (RFC 2616
// section 4.4) and whether the connection may carry the next request.
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "tcp/IdFinally.h"

#include <string>

namespace hostrix {

std::int32_t TIdHTTPResponse::ParseStatusCode()
{
    std::string rest = StatusLine;
    CutToken(rest, " ", true, true); // the version
    rest = Trim(rest);
    const std::string code = CutToken(rest, " ", true, true);
    StatusCode = StrToIntDef(code, -1);
    return StatusCode;
}

bool TIdHTTPResponse::ConnectionReusable()
{
    Client->CheckPeerClosed(false, false);
    bool result = Client->IsConnected();
    if (result) {
        const std::string connection = Trim(Connection);
        const std::string proxyConnection = Trim(ProxyConnection);
        if (Client->ProtocolVersion == pv1_0) {
            result = SameText(connection, "KEEP-ALIVE") || SameText(proxyConnection, "KEEP-ALIVE");
        } else {
            result = !(SameText(connection, "CLOSE") || SameText(proxyConnection, "CLOSE"));
        }
    }
    return result;
}

void TIdHTTPProtocol::ReadHeaderBlock()
{
    TIdHeaderList& lines = ExchangeResponse->HeaderLines();
    lines.Clear();
    std::string line = Client->ReadTextLine("\n");
    while (!line.empty()) {
        lines.Add(line);
        try {
            line = Client->ReadTextLine("\n");
        } catch (const EIdConnClosedGracefully&) {
            Client->CloseConnection();
            break;
        }
    }
    ExchangeResponse->ParseHeaderLines();
    if (Client->OnHeadersRead) {
        Client->OnHeadersRead(Client, *ExchangeResponse);
    }
}

void TIdHTTPProtocol::DrainResponseBody()
{
    TStringStream scratch;
    TStream* old = ExchangeResponse->BodySink;
    ExchangeResponse->BodySink = &scratch;
    TIdFinally restore([&] { ExchangeResponse->BodySink = old; });
    Client->ReadResponseBody(*ExchangeResponse);
}

std::int64_t TIdCustomHTTP::ReadChunkSize()
{
    std::string line = ReadTextLine("\n");
    if (const std::size_t blank = line.find(' '); blank != std::string::npos) {
        line.resize(blank);
    }
    // Hexadecimal digits only; anything else (an empty line, a ";extension", a size beyond
    // what a stream can hold) is no size and ends the chunks.
    if (line.empty() || line.size() > 15) {
        return 0;
    }
    std::int64_t size = 0;
    for (const char c : line) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        size = size * 16 + digit;
    }
    return size;
}

void TIdCustomHTTP::ReadResponseBody(TIdHTTPResponse& AResponse)
{
    TStream* sink = AResponse.BodySink;
    if (sink == nullptr) {
        return;
    }
    if (AResponse.ContentLength() > 0) {
        try {
            ReadToStream(sink, AResponse.ContentLength(), false);
        } catch (const EIdConnClosedGracefully&) {
            // A counted body cut short by the peer's close keeps what came.
            TIdManagedBuffer& queue = InputQueue();
            if (queue.Size() > 0) {
                sink->Write(queue.DataStart(), queue.Size());
                queue.DropBytes(queue.Size());
            }
        }
    } else if (TextPos("chunked", AResponse.HeaderLines().ValueOf("Transfer-Encoding")) > 0) {
        ReportStatus(hsStatusText, {RSHTTPChunkStarted});
        for (std::int64_t size = ReadChunkSize(); size > 0; size = ReadChunkSize()) {
            ReadToStream(sink, size, false);
            ReadTextLine("\n"); // the line end after the chunk data
        }
        ReadTextLine("\n"); // normally the empty line after the last chunk
    } else if (!AResponse.ContentLengthKnown) {
        ReadToStream(sink, -1, true);
    }
}

} // namespace hostrix
