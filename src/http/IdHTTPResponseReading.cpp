// Reading a reply: the status code, the header block, the body in its three forms (RFC 9112
// section 6.3) and whether the connection may carry the next request.
#include "core/IdException.h"
#include "core/IdFinally.h"
#include "core/IdGlobal.h"
#include "http/IdContentDecoder.h"
#include "http/IdHTTP.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace hostrix {

namespace {

// A reply whose framing cannot be trusted: the rest of the byte stream has no known
// place, so the connection is closed before the failure leaves.
[[noreturn]] void FailReply(TIdCustomHTTP& AClient, std::int32_t ACode, const char* AText)
{
    AClient.CloseConnection();
    throw EIdHTTPProtocolException(ACode, AText, "");
}

// Splits the comma lists of all `AValues` into their trimmed, non-empty elements (the
// list rule of RFC 9110 section 5.6.1).
std::vector<std::string> ListElements(const TStringList& AValues)
{
    std::vector<std::string> result;
    for (int i = 0; i < AValues.Count(); ++i) {
        const std::string& value = AValues[i];
        std::size_t from = 0;
        while (from <= value.size()) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            std::string element = Trim(value.substr(from, comma - from));
            if (!element.empty()) {
                result.push_back(std::move(element));
            }
            from = comma + 1;
        }
    }
    return result;
}

constexpr std::int64_t LengthAbsent = -1;
constexpr std::int64_t LengthInvalid = -2;

// The body length that the "Content-Length" lines give (RFC 9110 section 8.6): every
// element of every line a decimal number, all of them equal. LengthAbsent without such a
// line, LengthInvalid for anything else.
std::int64_t FieldContentLength(const TIdHeaderList& ALines)
{
    if (ALines.FindName("Content-Length") == -1) {
        return LengthAbsent;
    }
    TStringList values;
    ALines.CollectValues("Content-Length", &values);
    if (values.Count() == 0) {
        return LengthAbsent;
    }
    const std::vector<std::string> elements = ListElements(values);
    if (elements.empty()) {
        return LengthInvalid;
    }
    std::int64_t result = LengthAbsent;
    for (const std::string& element : elements) {
        const std::size_t digits = element.find_first_not_of('0');
        if (element.find_first_not_of("0123456789") != std::string::npos ||
            (digits != std::string::npos && element.size() - digits > 18)) {
            return LengthInvalid;
        }
        const std::int64_t value = std::stoll(element);
        if (result != LengthAbsent && value != result) {
            return LengthInvalid;
        }
        result = value;
    }
    return result;
}

// Whether the reply carries a "Transfer-Encoding" line, and whether its codings, taken over
// all such lines in order, end in one "chunked" that appears nowhere else (RFC 9112
// section 6.1). Coding names are case-insensitive.
bool TransferEncodingPresent(const TIdHeaderList& ALines, bool& AChunked)
{
    if (ALines.FindName("Transfer-Encoding") == -1) {
        AChunked = false;
        return false;
    }
    TStringList values;
    ALines.CollectValues("Transfer-Encoding", &values);
    const std::vector<std::string> codings = ListElements(values);
    const auto chunked = std::count_if(codings.begin(), codings.end(),
                                       [](const std::string& c) { return SameText(c, "chunked"); });
    AChunked = chunked == 1 && !codings.empty() && SameText(codings.back(), "chunked");
    return values.Count() > 0;
}

// Reads the lines of one header or trailer block within the client's MaxHeaderSize and
// MaxHeaderLines. A line never reads further than what is left of the size bound, so
// a peer that floods the block costs at most the bound (and one receive) in memory.
class THeaderBlockReader
{
public:
    // `AReplyCode` goes with the exception that refuses a malformed line.
    THeaderBlockReader(TIdCustomHTTP& AClient, std::int32_t AReplyCode)
        : connection_(AClient), replyCode_(AReplyCode)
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
            // RFC 9110 section 5.5: a NUL in a field is refused, not passed on.
            if (line.find('\0') != std::string::npos) {
                FailReply(connection_, replyCode_, RSHTTPHeaderLineNul);
            }
            // RFC 9112 section 2.2: a CR that no LF follows makes the line invalid; kept in a
            // value it would hide a header line from whoever shows or passes the value on.
            if (line.find('\r') != std::string::npos) {
                FailReply(connection_, replyCode_, RSHTTPHeaderLineBareCR);
            }
        }
        return line;
    }

private:
    TIdCustomHTTP& connection_;
    std::int32_t replyCode_;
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

const TIdHTTPResponse::HeaderFraming& TIdHTTPResponse::Framing() const
{
    const TIdHeaderList& lines = HeaderLines();
    if (!framing_.known || framing_.changeCount != lines.ChangeCount()) {
        framing_.transferCoded = TransferEncodingPresent(lines, framing_.chunked);
        framing_.length = FieldContentLength(lines);
        framing_.changeCount = lines.ChangeCount();
        framing_.known = true;
    }
    return framing_;
}

TIdHTTPBodyFraming TIdHTTPResponse::BodyFraming() const
{
    // RFC 9112 section 6.3: these replies end with their header block whatever it says.
    if (RequestVerb == hmHead || (StatusCode >= 100 && StatusCode < 200) || StatusCode == 204 ||
        StatusCode == 304) {
        return bfNone;
    }
    // "Transfer-Encoding" decides over "Content-Length"; a body whose last coding is not
    // chunked ends only with the connection.
    const HeaderFraming& framing = Framing();
    if (framing.transferCoded) {
        return framing.chunked ? bfChunked : bfUntilClose;
    }
    const std::int64_t length = framing.length;
    if (length == LengthInvalid) {
        return bfInvalid;
    }
    if (length == LengthAbsent) {
        return bfUntilClose;
    }
    return length > 0 ? bfCounted : bfNone;
}

bool TIdHTTPResponse::StatusLineValid() const
{
    // RFC 9112 section 4: "HTTP/" and a version, then a three-digit code. The version
    // text itself is not checked.
    if (StatusLine.rfind("HTTP/", 0) != 0 || StatusLine.find('\0') != std::string::npos) {
        return false;
    }
    std::string rest = StatusLine;
    CutToken(rest, " ", true, true);
    rest = Trim(rest);
    const std::string code = CutToken(rest, " ", true, true);
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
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
    // Only a reply whose end was found unambiguously leaves the connection in step: not
    // after both framings at once, a length that is no single number, or a body that runs
    // to the close.
    const HeaderFraming& fields = Framing();
    const std::int64_t length = fields.length;
    if ((fields.transferCoded && length != LengthAbsent) || length == LengthInvalid) {
        result = false;
    }
    const TIdHTTPBodyFraming framing = BodyFraming();
    if (framing == bfUntilClose || framing == bfInvalid) {
        result = false;
    }
    return result;
}

void TIdHTTPProtocol::ReadHeaderBlock()
{
    TIdHeaderList& lines = ExchangeResponse->HeaderLines();
    lines.Clear();
    THeaderBlockReader reader(*Client, ExchangeResponse->ParseStatusCode());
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
    // A list of one repeated length ("5, 5") counts as that length.
    if (const std::int64_t length = FieldContentLength(lines); length >= 0) {
        ExchangeResponse->SetContentLength(length);
    }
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
    Client->ReadResponseBody(*ExchangeResponse, false);
}

std::string TIdCustomHTTP::ReadStatusLine()
{
    std::string line = ReadTextLine("\n");
    for (int skipped = 0; line.empty() && skipped < MaxEmptyLinesBeforeStatus; ++skipped) {
        if (LastLineTimedOut) {
            break;
        }
        line = ReadTextLine("\n");
    }
    return line;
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
        const int digit = HexDigitValue(line[at]);
        if (digit < 0) {
            throw EIdException(RSHTTPChunkSizeInvalid);
        }
        size = size * 16 + digit;
    }
    return size;
}

void TIdCustomHTTP::ReportWork(TWorkMode AWorkMode, std::int32_t ACount)
{
    if (AWorkMode == wmRead && decodingBody_) {
        return;
    }
    TIdTCPClient::ReportWork(AWorkMode, ACount);
}

void TIdCustomHTTP::ReadResponseBody(TIdHTTPResponse& AResponse, bool ADecode)
{
    TStream* sink = AResponse.BodySink;
    if (sink == nullptr) {
        return;
    }
    const TIdHTTPBodyFraming framing = AResponse.BodyFraming();
    // All "Content-Encoding" lines make one list (RFC 9110 section 5.3). A 206 body is a
    // range of the coded bytes, which does not decode on its own: it comes as it is.
    TStringList lines;
    AResponse.HeaderLines().CollectValues("Content-Encoding", &lines);
    std::string codingList;
    for (int i = 0; i < lines.Count(); ++i) {
        codingList += (i > 0 ? "," : "") + lines[i];
    }
    std::vector<TIdContentCoding> codings;
    if (!ADecode || !HTTPOptions.Contains(hoDecompress) || framing == bfNone ||
        framing == bfInvalid || AResponse.StatusCode == 206 ||
        !DecodableContentCodings(codingList, codings) || codings.empty()) {
        ReadBodyFraming(AResponse, framing, sink);
        return;
    }
    // One transfer for the whole decoded body, of unknown size; the reads inside it are
    // nested and report nothing themselves.
    StartWork(wmRead, 0);
    TIdFinally finish([this] {
        decodingBody_ = false;
        FinishWork(wmRead);
    });
    TIdBodyDecoder decoder(codings, sink, MaxDecodedBodySize, [this](std::int64_t ACount) {
        TIdTCPClient::ReportWork(wmRead, static_cast<std::int32_t>(ACount));
    });
    decodingBody_ = true;
    try {
        ReadBodyFraming(AResponse, framing, decoder.Input());
        decoder.Finish();
    } catch (const EIdHTTPDecodeError&) {
        // The rest of the body is not read: the connection is at no known place.
        CloseConnection();
        throw;
    }
}

void TIdCustomHTTP::ReadBodyFraming(TIdHTTPResponse& AResponse, TIdHTTPBodyFraming AFraming,
                                    TStream* sink)
{
    switch (AFraming) {
    case bfNone:
        break;
    case bfCounted:
        ReadBodyBytes(*this, sink, AResponse.Framing().length);
        break;
    case bfChunked: {
        ReportStatus(hsStatusText, {RSHTTPChunkStarted});
        for (std::int64_t size = ReadChunkSize(); size > 0; size = ReadChunkSize()) {
            ReadBodyBytes(*this, sink, size);
            // RFC 9112 section 7.1: the data is followed by the line end and nothing else.
            if (!ReadChunkLine(*this).empty()) {
                FailReply(*this, AResponse.StatusCode, RSHTTPChunkDataEndInvalid);
            }
        }
        // RFC 9112 section 7.1.2: trailer lines up to the empty line, dropped. After the
        // last chunk the body is whole, so a close here only ends the connection.
        THeaderBlockReader trailers(*this, AResponse.StatusCode);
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
    case bfInvalid:
        FailReply(*this, AResponse.StatusCode, RSHTTPInvalidContentLength);
    }
}

} // namespace hostrix
