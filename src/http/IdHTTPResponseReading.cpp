// Reading a reply: the status code, the header block, the body in its three forms (RFC 9112
// section 6.3) and whether the connection may carry the next request.
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "tcp/IdFinally.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace hostrix {

namespace {

// Reads the lines of one header or trailer block within the client's MaxHeaderSize and
// MaxHeaderLines. A line never reads further than what is left of the size bound, so
// a peer that floods the block costs at most the bound (and one receive) in memory.
class THeaderBlockReader
{
public:
    explicit THeaderBlockReader(TIdCustomHTTP& AClient) : connection_(AClient)
    {
        maxBytes_ = std::max<std::int64_t>(0, AClient.MaxHeaderSize);
        maxLines_ = AClient.MaxHeaderLines;
    }

    // The next line; the empty line that ends the block is always allowed.
    std::string NextLine()
    {
        // One byte more than is left shows a block that passes the bound; it also lets the
        // CR of a line that ends exactly at the bound wait for its LF.
        std::int64_t max = std::min<std::int64_t>(maxBytes_ - bytes_, INT32_MAX - 1) + 1;
        if (connection_.MaxLineLength > 0) {
            max = std::min<std::int64_t>(max, connection_.MaxLineLength);
        }
        std::string line = connection_.ReadTextLine("\n", TimeoutDefault, static_cast<int>(max));
        if (!line.empty()) {
            bytes_ += static_cast<std::int64_t>(line.size());
            if (++lines_ > maxLines_ || bytes_ > maxBytes_) {
                throw EIdReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
            }
        }
        return line;
    }

private:
    TIdTCPConnection& connection_;
    std::int64_t maxBytes_ = 0;
    std::int32_t maxLines_ = 0;
    std::int64_t bytes_ = 0;
    std::int32_t lines_ = 0;
};

// Reads exactly `ACount` body bytes into `ASink`. A peer that closes first leaves what came
// in the sink and raises EIdConnClosedGracefully: the body was cut.
void ReadBodyBytes(TIdCustomHTTP& AClient, TStream* ASink, std::int64_t ACount)
{
    const std::int64_t start = ASink->Position();
    try {
        AClient.ReadToStream(ASink, ACount, false);
    } catch (const EIdConnClosedGracefully&) {
        TIdManagedBuffer& queue = AClient.InputQueue();
        const std::int64_t missing = ACount - (ASink->Position() - start);
        const std::int64_t take = std::min(queue.Size(), missing);
        if (take > 0) {
            ASink->Write(queue.DataStart(), take);
            queue.DropBytes(take);
        }
    }
    if (ASink->Position() - start < ACount) {
        throw EIdConnClosedGracefully(RSHTTPBodyCut);
    }
}

// One line of the chunk framing; a peer that closes before the line ends cuts the body.
std::string ReadChunkLine(TIdCustomHTTP& AClient)
{
    std::string line;
    try {
        line = AClient.ReadTextLine("\n");
    } catch (const EIdConnClosedGracefully&) {
        throw EIdConnClosedGracefully(RSHTTPBodyCut);
    }
    if (AClient.LastLineTimedOut) {
        throw EIdConnClosedGracefully(RSHTTPBodyCut);
    }
    return line;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::int32_t TIdHTTPResponse::ParseStatusCode()
{
    std::string rest = StatusLine;
    CutToken(rest, " ", true, true); // the version
    rest = Trim(rest);
    const std::string code = CutToken(rest, " ", true, true);
    StatusCode = StrToIntDef(code, -1);
    return StatusCode;
}

TIdHTTPBodyFraming TIdHTTPResponse::BodyFraming() const
{
    // RFC 9112 section 6.3: these replies end with their header block whatever it says.
    if (RequestVerb == hmHead || (StatusCode >= 100 && StatusCode < 200) || StatusCode == 204 ||
        StatusCode == 304) {
        return bfNone;
    }
    // Transfer-coding names are case-insensitive (RFC 9110 section 10.1.4); the chunked
    // coding decides over "Content-Length".
    if (TextPos("CHUNKED", UpperCase(HeaderLines().ValueOf("Transfer-Encoding"))) > 0) {
        return bfChunked;
    }
    if (ContentLength() > 0) {
        return bfCounted;
    }
    return ContentLengthKnown ? bfNone : bfUntilClose;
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
    // After an interim reply the final one may still follow, or the connection no longer
    // speaks HTTP (101). Both framings at once may be a smuggling attempt (RFC 9112 section
    // 6.3): the connection is not trusted with another request.
    if (StatusCode > 100 && StatusCode < 200) {
        result = false;
    }
    if (BodyFraming() == bfChunked && !Trim(HeaderLines().ValueOf("Content-Length")).empty()) {
        result = false;
    }
    return result;
}

void TIdHTTPProtocol::ReadHeaderBlock()
{
    TIdHeaderList& lines = ExchangeResponse->HeaderLines();
    lines.Clear();
    THeaderBlockReader reader(*Client);
    std::string line = reader.NextLine();
    while (!line.empty()) {
        lines.Add(line);
        try {
            line = reader.NextLine();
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
    const std::string line = ReadChunkLine(*this);
    // RFC 9112 section 7.1.1: extensions follow the size after ";", possibly after blanks.
    const std::size_t end = std::min(line.find_first_of("; \t"), line.size());
    std::size_t at = line.find_first_not_of('0');
    at = std::min(at, end);
    if (end == 0 || end - at > 15) { // no digit, or a size beyond what a stream can hold
        throw EIdException(RSHTTPChunkSizeInvalid);
    }
    std::int64_t size = 0;
    for (; at < end; ++at) {
        const int digit = HexDigit(line[at]);
        if (digit < 0) {
            throw EIdException(RSHTTPChunkSizeInvalid);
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
    switch (AResponse.BodyFraming()) {
    case bfNone:
        break;
    case bfCounted:
        ReadBodyBytes(*this, sink, AResponse.ContentLength());
        break;
    case bfChunked: {
        ReportStatus(hsStatusText, {RSHTTPChunkStarted});
        for (std::int64_t size = ReadChunkSize(); size > 0; size = ReadChunkSize()) {
            ReadBodyBytes(*this, sink, size);
            ReadChunkLine(*this); // the line end after the chunk data
        }
        // RFC 9112 section 7.1.2: trailer lines up to the empty line, dropped. After the
        // last chunk the body is whole, so a close here only ends the connection.
        THeaderBlockReader trailers(*this);
        try {
            while (!trailers.NextLine().empty()) {
            }
        } catch (const EIdConnClosedGracefully&) {
            CloseConnection();
        }
        break;
    }
    case bfUntilClose:
        ReadToStream(sink, -1, true);
        break;
    }
}

} // namespace hostrix
