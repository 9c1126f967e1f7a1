// A differential check of reply framing. The input gives a payload and the way a server
// frames it (counted, also as a list of equal lengths; chunked with its sizes, hex case,
// extensions and trailers; or up to the close, also under codings that do not end in
// chunked; HTTP/1.0 or 1.1; interim replies first; empty lines before the status lines; a
// fake reply after its end), or a way to break that framing. The server releases each reply only
// when the client's next request has arrived, so a client that reads past the end of a reply waits
// and fails. Checked: the body is the payload byte for byte, and a second request on the same
// client reads the server's second reply as itself; a broken framing fails with its defined message
// and a closed connection.
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdHTTP.h"
#include "tcp/IdMemoryIOHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace hostrix;

namespace {

struct Reply
{
    std::string bytes;
    bool closeAfter = false; // the server closes the connection after it
};

// A peer that sends reply n once the n-th request head (up to its empty line) has arrived,
// over all connections in turn. A connection whose reply is marked closeAfter ends after
// it; any other stays open with nothing more to read, so a wait for more bytes is a read
// time-out.
class TReplyOnRequest
{
public:
    TReplyOnRequest(TIdMemoryIOHandler& AHandler, std::vector<Reply> replies)
        : replies_(std::move(replies))
    {
        // A new connection starts with nothing to read.
        AHandler.OnConnect = [this](TIdMemoryIOHandler* AConnection) {
            AConnection->Clear();
            tail_.clear();
            peerClosed_ = false;
        };
        AHandler.OnSend = [this](TIdMemoryIOHandler* AConnection, const std::string& ABytes) {
            for (const char c : ABytes) {
                tail_ += c;
                if (tail_.size() > 4) {
                    tail_.erase(0, 1);
                }
                if (tail_ == "\r\n\r\n" && !peerClosed_) {
                    Release(*AConnection);
                }
            }
        };
    }

private:
    void Release(TIdMemoryIOHandler& AConnection)
    {
        if (next_ >= replies_.size()) {
            peerClosed_ = true;
            AConnection.FeedClose();
            return;
        }
        AConnection.Feed(replies_[next_].bytes);
        peerClosed_ = replies_[next_].closeAfter;
        if (peerClosed_) {
            AConnection.FeedClose();
        }
        ++next_;
    }

    std::vector<Reply> replies_;
    std::size_t next_ = 0;
    std::string tail_;
    bool peerClosed_ = false;
};

enum Framing
{
    Counted,
    Chunked,
    UntilClose
};

// Ways to break the framing on purpose, each with the message it must fail with.
enum Breakage
{
    Intact,
    LengthsDiffer,     // two Content-Length lines with different values
    LengthNoNumber,    // a Content-Length with a letter after its digits
    ChunkDataOverrun,  // a chunk's data longer than its size
    ChunkSizeNoNumber, // a chunk-size line that is no hexadecimal number
    NulInHeader,       // a NUL byte inside a header line
    NoStatusLine,      // the reply starts with data
    EndlessInterim,    // more interim replies than the client passes over
    Switching,         // 101, which the client never asks for
    BareCRInHeader,    // a CR that no LF follows inside a header line
    TooManyEmptyLines, // more empty lines before the status line than are passed over
    BreakageCount
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "framing check failed: %s\n", what);
    std::abort();
}

std::string Repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::string Hex(std::size_t value, bool upper, int zeros)
{
    static const char* const lower = "0123456789abcdef";
    static const char* const capital = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), (upper ? capital : lower)[value % 16]);
        value /= 16;
    } while (value != 0);
    return std::string(static_cast<std::size_t>(zeros), '0') + text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::KeepSocketStack();
    fuzz::FuzzInput input(data, size);
    const std::uint8_t shape = input.Byte();
    const std::uint8_t style = input.Byte();
    const std::uint8_t breakByte = input.Byte();
    const std::uint8_t pieceByte = input.Byte();
    // The chunk sizes come from a length-prefixed run of bytes, the payload is the rest.
    const std::size_t sizeCount = input.Byte() % 16;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < sizeCount; ++i) {
        sizes.push_back(1 + input.Byte());
    }
    const std::string payload = input.Rest();

    const auto framing = static_cast<Framing>(shape % 3);
    const bool http10 = (shape & 4) != 0;
    const bool lfOnly = (shape & 8) != 0;
    const int interimCount = (shape >> 4) % 4;
    const bool connectionClose = (shape & 64) != 0 && framing != UntilClose;
    // A complete fake reply right after the end the framing gives (a reply that runs on).
    const bool overrun = (shape & 128) != 0 && framing != UntilClose;
    const bool upperHex = (style & 1) != 0;
    const bool extensions = (style & 2) != 0;
    const bool trailers = (style & 4) != 0;
    const bool capitalCoding = (style & 8) != 0;
    const bool codingList = (style & 16) != 0;
    const bool lengthToo = (style & 32) != 0; // a Content-Length beside the chunked coding
    const int zeros = (style >> 6) % 4;
    const auto breakage = static_cast<Breakage>(
        (breakByte & 1) != 0 ? 1 + (breakByte >> 1) % (BreakageCount - 1) : Intact);
    const int piece = 1 + pieceByte % 64;
    // Empty lines before each status line, which the client passes over (RFC 9112 section
    // 2.2); the bits that choose a breakage give their number when nothing is broken.
    const int emptyLines = breakage == Intact              ? (breakByte >> 1) % 3
                           : breakage == TooManyEmptyLines ? MaxEmptyLinesBeforeStatus + 1
                                                           : 0;

    const std::string eol = lfOnly ? "\n" : "\r\n";
    std::string reply;
    const int interims = breakage == EndlessInterim ? MaxInterimReplies + 1 : interimCount;
    for (int i = 0; i < interims; ++i) {
        static const char* const codes[] = {"100 Continue", "102 Processing", "103 Early Hints"};
        reply += Repeat(eol, emptyLines) + "HTTP/1.1 " + codes[i % 3] + eol + "Link: </s.css>" +
                 eol + eol;
    }
    reply += Repeat(eol, emptyLines);
    if (breakage == NoStatusLine) {
        reply += "<html>" + eol;
    } else if (breakage == Switching) {
        reply += "HTTP/1.1 101 Switching Protocols" + eol + "Upgrade: x" + eol;
    } else {
        reply += std::string(http10 ? "HTTP/1.0" : "HTTP/1.1") + " 200 OK" + eol;
    }
    reply += "Server: first" + eol;
    if (breakage == NulInHeader) {
        reply += "X-Field: a" + std::string(1, '\0') + "b" + eol;
    } else if (breakage == BareCRInHeader) {
        reply += "X-Field: a\rServer: hidden" + eol;
    }
    if (connectionClose) {
        reply += "Connection: close" + eol;
    }
    std::string body;
    bool reusable = !connectionClose;
    if (framing == Counted) {
        // One value, a list of equal values, or equal values on two lines.
        const std::string length = std::to_string(payload.size());
        reply += "Content-Length: " + length + ((style & 1) != 0 ? ", " + length : "") + eol;
        if ((style & 2) != 0) {
            reply += "Content-Length: " + length + eol;
        }
        if (breakage == LengthsDiffer) {
            reply += "Content-Length: " + std::to_string(payload.size() + 1) + eol;
        } else if (breakage == LengthNoNumber) {
            reply.insert(reply.size() - eol.size(), "x");
        }
        body = payload;
    } else if (framing == Chunked) {
        const std::string coding = capitalCoding ? "CHUNKED" : "chunked";
        reply += "Transfer-Encoding: " + (codingList ? "gzip, " + coding : coding) + eol;
        if (lengthToo) {
            reply += "Content-Length: " + std::to_string(payload.size() + 7) + eol;
            reusable = false; // both framings at once: never trusted with another request
        }
        std::size_t at = 0;
        for (std::size_t i = 0; at < payload.size(); ++i) {
            const std::size_t n = std::min(sizes.empty() ? payload.size() : sizes[i % sizes.size()],
                                           payload.size() - at);
            body += Hex(n, upperHex, zeros) + (extensions ? ";ext=\"v\"" : "") + eol;
            body += payload.substr(at, n);
            if (breakage == ChunkDataOverrun && at == 0) {
                body += "XX";
            }
            body += eol;
            at += n;
        }
        if (breakage == ChunkSizeNoNumber) {
            body += "zz" + eol + "ab" + eol;
        }
        body += Hex(0, upperHex, zeros) + (extensions ? "; last" : "") + eol;
        if (trailers) {
            body += "X-Trailer: t" + eol;
        }
        body += eol;
    } else {
        // Codings that do not end in one chunked leave the body to the close, whatever
        // "Content-Length" says.
        static const char* const codings[] = {nullptr, "chunked, gzip", "chunkedchunked",
                                              "identity"};
        if (const char* coding = codings[style % 4]; coding != nullptr) {
            reply += std::string("Transfer-Encoding: ") + coding + eol;
            if ((style & 4) != 0) {
                reply += "Content-Length: 3" + eol;
            }
        }
        body = payload;
        reusable = false;
    }
    reply += eol + body;
    if (overrun) {
        reply += "HTTP/1.1 203 EVIL\r\nContent-Length: 4\r\n\r\nEVIL";
        reusable = false; // its bytes answer no request: the next one goes on a new connection
    }

    // Which breakages apply to this framing, and the message each must fail with.
    const char* expected = nullptr;
    switch (breakage) {
    case Intact:
        break;
    case LengthsDiffer:
    case LengthNoNumber:
        expected = framing == Counted ? RSHTTPInvalidContentLength : nullptr;
        break;
    case ChunkDataOverrun:
        expected = framing == Chunked && !payload.empty() ? RSHTTPChunkDataEndInvalid : nullptr;
        break;
    case ChunkSizeNoNumber:
        expected = framing == Chunked ? RSHTTPChunkSizeInvalid : nullptr;
        break;
    case NulInHeader:
        expected = RSHTTPHeaderLineNul;
        break;
    case NoStatusLine:
    case TooManyEmptyLines:
        expected = RSHTTPInvalidStatusLine;
        break;
    case BareCRInHeader:
        expected = RSHTTPHeaderLineBareCR;
        break;
    case EndlessInterim:
        expected = RSHTTPTooManyInterimReplies;
        break;
    case Switching:
        expected = "HTTP/1.1 101 Switching Protocols";
        break;
    case BreakageCount:
        break;
    }
    if (expected == nullptr && breakage != Intact) {
        return -1; // a breakage that does not apply to this framing: not kept in the corpus
    }

    const std::string secondBody = "second:" + std::to_string(payload.size());
    const std::string second = "HTTP/1.1 200 OK\r\nServer: second\r\nContent-Length: " +
                               std::to_string(secondBody.size()) + "\r\n\r\n" + secondBody;
    // A close-delimited body ends with the close; so does a reply that asks for it.
    const bool closes = framing == UntilClose || connectionClose;
    TIdMemoryIOHandler handler;
    handler.Fragment = piece;
    const TReplyOnRequest server(handler, {{reply, closes}, {second, false}});

    TIdHTTP http;
    http.SetIOHandler(&handler);
    http.ReadTimeout = 1000;
    TStringStream sink;
    try {
        http.PerformRequest(hmGet, "http://fuzz.example/a", nullptr, &sink);
        if (expected != nullptr) {
            Fail("a broken framing was accepted");
        }
        if (sink.DataString() != payload) {
            Fail("the body is not the payload");
        }
        if (http.LastResponse().Server != "first") {
            Fail("the first reply was not read as itself");
        }
    } catch (const EIdException& e) {
        if (expected == nullptr) {
            std::fprintf(stderr, "%s\n", e.what());
            Fail("an intact framing failed");
        }
        if (e.Message() != expected) {
            std::fprintf(stderr, "%s\n", e.what());
            Fail("a broken framing failed with another message");
        }
        if (http.IsConnected()) {
            Fail("the connection of a broken framing stayed open");
        }
        reusable = false;
    }

    TStringStream next;
    try {
        http.PerformRequest(hmGet, "http://fuzz.example/a", nullptr, &next);
    } catch (const EIdException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Fail("the second request failed");
    }
    if (next.DataString() != secondBody || http.LastResponse().Server != "second") {
        Fail("the second reply was not read as itself");
    }
    if (handler.Connects != (reusable ? 1 : 2)) {
        Fail(reusable ? "a connection in step was not reused" : "a connection was reused");
    }
    http.SetIOHandler(nullptr);
    return 0;
}
