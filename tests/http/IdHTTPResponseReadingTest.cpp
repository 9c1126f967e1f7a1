// Reading a reply, against the scripted loopback server: how replies are framed (which
// replies have a body, chunked bodies with extensions and trailers, bodies cut by the peer),
// the bounds of a header block, and the status line, header block and body one by one.
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "query/ServerQuery.h"
#include "support/ScriptedServer.h"
#include "support/WriteOnlyStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using namespace std::chrono_literals;

// Answers the requests of every connection in turn with `replies` (the last one repeats),
// sent in pieces of `fragment` bytes; the connection stays open.
ScriptedServer::Script Replying(std::vector<std::string> replies, std::size_t fragment = 4096)
{
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [replies, fragment, next](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            const std::size_t n = (*next)++;
            peer.SendInFragments(replies[std::min(n, replies.size() - 1)], {fragment}, 1ms);
        }
    };
}

// A client whose read time-out a wait for a body that never comes would make obvious.
std::unique_ptr<TIdHTTP> PatientClient()
{
    auto http = std::make_unique<TIdHTTP>();
    http->ReadTimeout = 15000;
    http->HandleRedirects = true;
    return http;
}

const char* const kFollowUp = "HTTP/1.1 200 OK\r\nServer: next\r\nContent-Length: 2\r\n\r\nok";

// Replies that have no body whatever their headers announce, on a kept connection whose
// peer never sends the announced bytes: each request ends at once, and the connection is
// still in step for the next request.
TEST(HTTPReplyFraming, RepliesWithoutBodyEndAtTheirHeaderBlock)
{
    struct Case
    {
        const char* name;
        TIdHTTPMethod method;
        bool sink;
        std::string reply;
        int raisedCode; // 0: the request completes
    } cases[] = {
        {"HEAD 301 is followed", hmHead, false,
         "HTTP/1.1 301 Moved\r\nLocation: /there\r\nContent-Length: 1234\r\n\r\n", 0},
        {"HEAD 404", hmHead, false, "HTTP/1.1 404 Not Found\r\nContent-Length: 1234\r\n\r\n", 404},
        {"HEAD 500 chunked", hmHead, false,
         "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", 500},
        {"HEAD 200 into a sink", hmHead, true, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n",
         0},
        {"GET 304 without a length", hmGet, true, "HTTP/1.1 304 Not Modified\r\n\r\n", 304},
        {"GET 204 without a length", hmGet, true, "HTTP/1.1 204 No Content\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(Replying({c.reply, kFollowUp}));
        auto http = PatientClient();
        TStringStream sink;
        // A client that waited for the announced body would fail otherwise: the error body's
        // wait ends in EIdReadTimeout, which is not caught here; the redirect's drain closes
        // the connection, so the follow-up would need a second one.
        try {
            http->PerformRequest(c.method, server.Url(), nullptr, c.sink ? &sink : nullptr);
            EXPECT_EQ(c.raisedCode, 0);
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, c.raisedCode);
            EXPECT_EQ(e.ReplyBody, "");
        }
        EXPECT_EQ(sink.DataString(), "");
        if (c.raisedCode == 0 && c.reply.find("301") == std::string::npos) {
            TStringStream next;
            http->PerformRequest(hmGet, server.Url(), nullptr, &next);
            EXPECT_EQ(next.DataString(), "ok");
            EXPECT_EQ(server.ConnectionCount(), 1);
        }
        if (c.reply.find("301") != std::string::npos) {
            EXPECT_EQ(http->LastResponse().Server, "next");
            EXPECT_EQ(server.ConnectionCount(), 1);
        }
    }
}

const char* const kFakeReply = "HTTP/1.1 203 EVIL\r\nContent-Length: 4\r\n\r\nEVIL";
const char* const kRealSecond =
    "HTTP/1.1 200 OK\r\nServer: real\r\nContent-Length: 6\r\n\r\nsecond";

// The first request of the first connection gets `first`, followed at once by a complete
// fake reply when `fake` (the connection is then closed when `closeAfterFirst`); every
// other request gets kRealSecond.
ScriptedServer::Script FirstThenReal(std::string first, bool fake, bool closeAfterFirst)
{
    auto served = std::make_shared<std::atomic<int>>(0);
    return [first, fake, closeAfterFirst, served](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            if ((*served)++ > 0) {
                peer.Send(kRealSecond);
                continue;
            }
            peer.Send(fake ? first + kFakeReply : first);
            if (closeAfterFirst) {
                peer.Close();
                return;
            }
        }
    };
}

std::string Interim(int count, const char* status = "HTTP/1.1 103 Early Hints")
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string(status) + "\r\nLink: </s.css>; rel=preload\r\n\r\n";
    }
    return text;
}

// A connection is reused only when the reply's end was found unambiguously and reached
// exactly, with nothing after it (RFC 9112 sections 6.1, 6.3, 7.1). Each first reply whose
// end is not certain, or that runs on past it, is followed on the wire by a complete fake
// reply: the next request on the same client must get the server's real second reply, never
// those bytes. A reply whose end is certain is followed by nothing, and the next request must
// find its reply on the same connection.
TEST(HTTPReplyFraming, OneReplyOneReadingAndNoDesync)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunkedOk = "2\r\nOK\r\n0\r\n\r\n";
    struct Case
    {
        const char* name;
        TIdHTTPMethod method;
        std::string first;
        bool closeAfterFirst; // the server ends a body that runs to the close
        const char* error;    // the message of the EIdHTTPProtocolException; none: success
        std::string body;
        bool reused; // the second request goes out on the first connection
    } cases[] = {
        // Content-Length that is no single number.
        {"two different lengths", hmGet, ok + "Content-Length: 2\r\nContent-Length: 41\r\n\r\nOK",
         false, RSHTTPInvalidContentLength, "", false},
        {"a list of different lengths", hmGet, ok + "Content-Length: 2, 41\r\n\r\nOK", false,
         RSHTTPInvalidContentLength, "", false},
        {"a length that is no number", hmGet, ok + "Content-Length: 2x\r\n\r\nOK", false,
         RSHTTPInvalidContentLength, "", false},
        {"a signed length", hmGet, ok + "Content-Length: +2\r\n\r\nOK", false,
         RSHTTPInvalidContentLength, "", false},
        {"an invalid length on a reply to HEAD", hmHead, ok + "Content-Length: 2, 41\r\n\r\n",
         false, nullptr, "", false},
        // A list of equal lengths is that length.
        {"a list of equal lengths", hmGet, ok + "Content-Length: 5, 5\r\n\r\nhello", false, nullptr,
         "hello", true},
        {"two lines of equal lengths", hmGet,
         ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false, nullptr, "hello", true},
        // Transfer-Encoding: the codings of all lines, chunked only when last and once.
        {"chunkedchunked", hmGet, ok + "Transfer-Encoding: chunkedchunked\r\n\r\n" + chunkedOk,
         true, nullptr, chunkedOk + kFakeReply, false},
        {"chunked, another", hmGet, ok + "Transfer-Encoding: chunked, another\r\n\r\n" + chunkedOk,
         true, nullptr, chunkedOk + kFakeReply, false},
        {"chunked, chunked, another", hmGet,
         ok + "Transfer-Encoding: chunked, chunked, another\r\n\r\n" + chunkedOk, true, nullptr,
         chunkedOk + kFakeReply, false},
        {"chunked twice", hmGet, ok + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunkedOk,
         true, nullptr, chunkedOk + kFakeReply, false},
        {"chunked, then identity on a second line", hmGet,
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + chunkedOk, true,
         nullptr, chunkedOk + kFakeReply, false},
        {"identity with a length", hmGet,
         ok + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nOK", true, nullptr,
         std::string("OK") + kFakeReply, false},
        {"gzip, CHUNKED over two lines", hmGet,
         ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + chunkedOk, false,
         nullptr, "OK", true},
        // Bytes after the end that the framing gives answer no request.
        {"more bytes after a counted body", hmGet, ok + "Content-Length: 2\r\n\r\nOK", false,
         nullptr, "OK", false},
        {"more bytes after the last chunk", hmGet,
         ok + "Transfer-Encoding: chunked\r\n\r\n" + chunkedOk, false, nullptr, "OK", false},
        {"a body after a reply to HEAD", hmHead, ok + "Content-Length: 2\r\n\r\nOK", false, nullptr,
         "", false},
        // Chunk data must be followed by its line end.
        {"chunk data longer than its size", hmGet,
         ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nOKXX\r\n0\r\n\r\n", false,
         RSHTTPChunkDataEndInvalid, "", false},
        // The status line and the header lines.
        {"a reply to HEAD with no status line", hmHead, "No headers at all, only data\r\n", false,
         RSHTTPInvalidStatusLine, "", false},
        {"a code that is no number", hmGet, "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", false,
         RSHTTPInvalidStatusLine, "", false},
        {"a NUL in a header line", hmGet,
         ok + "X-Field: a" + std::string(1, '\0') + "b\r\nContent-Length: 2\r\n\r\nOK", false,
         RSHTTPHeaderLineNul, "", false},
        {"lenient: any version, LF line ends, a line without a colon", hmGet,
         "HTTP/2 200 OK\nNo colon here\nContent-Length: 2\n\nOK", false, nullptr, "OK", true},
        // RFC 9112 section 2.2: a CR that no LF follows makes its header line invalid.
        {"a bare CR in a header line", hmGet,
         ok + "X-Field: a\rServer: hidden\r\nContent-Length: 2\r\n\r\nOK", false,
         RSHTTPHeaderLineBareCR, "", false},
        {"a bare CR at the end of a header line", hmGet,
         ok + "X-Field: a\r\r\nContent-Length: 2\r\n\r\nOK", false, RSHTTPHeaderLineBareCR, "",
         false},
        {"a bare CR in an interim reply's block", hmGet,
         "HTTP/1.1 100 Continue\r\nX: a\rb\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nOK", false,
         RSHTTPHeaderLineBareCR, "", false},
        // RFC 9112 section 2.2: empty lines before a status line are passed over, up to
        // MaxEmptyLinesBeforeStatus; one more is taken for the status line.
        {"a CR LF before the status line", hmGet, "\r\n" + ok + "Content-Length: 2\r\n\r\nOK",
         false, nullptr, "OK", true},
        {"an extra CR LF after 100 Continue", hmGet,
         "HTTP/1.1 100 Continue\r\n\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nOK", false, nullptr,
         "OK", true},
        {"eight empty lines, LF and CR LF", hmGet,
         "\n\r\n\n\r\n\n\r\n\n\r\n" + ok + "Content-Length: 2\r\n\r\nOK", false, nullptr, "OK",
         true},
        {"nine empty lines", hmGet,
         "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nOK", false,
         RSHTTPInvalidStatusLine, "", false},
        // Interim replies are passed over; 101 is never asked for.
        {"103 then 200", hmGet, Interim(1) + ok + "Content-Length: 2\r\n\r\nOK", false, nullptr,
         "OK", true},
        {"100 and 102 then 200", hmGet,
         Interim(1, "HTTP/1.1 100 Continue") + Interim(1, "HTTP/1.1 102 Processing") + ok +
             "Content-Length: 2\r\n\r\nOK",
         false, nullptr, "OK", true},
        {"twenty interim replies", hmGet, Interim(20) + ok + "Content-Length: 2\r\n\r\nOK", false,
         nullptr, "OK", true},
        {"twenty-one interim replies", hmGet, Interim(21) + ok + "Content-Length: 2\r\n\r\nOK",
         false, RSHTTPTooManyInterimReplies, "", false},
        {"101", hmGet, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false,
         "HTTP/1.1 101 Switching Protocols", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(FirstThenReal(c.first, !c.reused, c.closeAfterFirst));
        TIdHTTP http;
        // Far longer than the test's bound: a client that waits for more is caught by it.
        http.ReadTimeout = 600000;
        TStringStream sink;
        try {
            http.PerformRequest(c.method, server.Url(), nullptr, &sink);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(sink.DataString(), c.body);
        } catch (const EIdHTTPProtocolException& e) {
            ASSERT_NE(c.error, nullptr) << e.Message();
            EXPECT_EQ(e.Message(), c.error);
            EXPECT_FALSE(http.IsConnected());
        }
        TStringStream second;
        http.PerformRequest(hmGet, server.Url(), nullptr, &second);
        EXPECT_EQ(http.LastResponse().StatusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(http.LastResponse().Server, "real");
        EXPECT_EQ(second.DataString(), "second");
        EXPECT_EQ(server.ConnectionCount(), c.reused ? 1 : 2);
    }
}

// The query of the programs passes over an early-hints reply and shows the final one.
TEST(HTTPReplyFraming, QueryShowsTheServerOfTheReplyAfterEarlyHints)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        while (!peer.ReadRequestHead().empty()) {
            peer.Send("HTTP/1.1 103 Early Hints\r\nServer: hints\r\nLink: </a.css>\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nServer: final/1.0\r\nContent-Length: 1234\r\n\r\n");
        }
    });
    TIdHTTP http;
    ConfigureQueryClient(http);
    const TServerQueryOutcome outcome =
        RunServerQuery(http, "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(outcome.ErrorClass, "");
    EXPECT_TRUE(outcome.ServerFound);
    EXPECT_EQ(outcome.Server, "final/1.0");
}

// Chunked bodies as RFC 9112 section 7.1 frames them, each cut into receives of a few bytes.
// The next request on the same connection shows that the reply was read to its end.
TEST(HTTPReplyFraming, ChunkedBodiesWithExtensionsAndTrailers)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"capital Chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
        {"extensions after ';', blanks and tabs",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n2 ; x\r\nAB\r\n1\t;y=\"q\"\r\n!\r\n"
         "0;last\r\n\r\n",
         "abcdefghijklmnopqrstuvwxyzAB!"},
        {"upper-case digits and leading zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000A\r\n0123456789\r\n000\r\n\r\n",
         "0123456789"},
        {"trailer fields",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n"
         "X-Trailer: t\r\nX-Other: u\r\n\r\n",
         "hi"},
        {"chunked decides over Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         "hello"},
    };
    for (const Case& c : cases) {
        for (std::size_t fragment : {std::size_t{1}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(fragment));
            ScriptedServer server(Replying({c.reply, kFollowUp}, fragment));
            TIdHTTP http;
            http.ReadTimeout = 5000;
            TStringStream sink;
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(sink.DataString(), c.body);
            TStringStream next;
            http.PerformRequest(hmGet, server.Url(), nullptr, &next);
            EXPECT_EQ(next.DataString(), "ok");
            EXPECT_EQ(http.LastResponse().StatusCode, 200);
            // Both framings at once may be a smuggling attempt: that connection is not reused.
            const bool both = c.reply.find("Content-Length") != std::string::npos;
            EXPECT_EQ(server.ConnectionCount(), both ? 2 : 1);
        }
    }
}

TEST(HTTPReplyFraming, MalformedChunkSizeFailsTheRequest)
{
    for (const char* sizeLine : {"zz", "", ";ext", "0x1a", "10000000000000000", " 1"}) {
        SCOPED_TRACE(sizeLine);
        ScriptedServer server(Replying({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        std::string(sizeLine) + "\r\nabc\r\n0\r\n\r\n"}));
        TIdHTTP http;
        http.ReadTimeout = 5000;
        TStringStream sink;
        try {
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            FAIL() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), RSHTTPChunkSizeInvalid);
        }
        EXPECT_FALSE(http.IsConnected());
    }
}

// A body the peer cuts short: what came stays in the sink, the request fails and the
// connection is closed; also when the bytes come one by one.
TEST(HTTPReplyFraming, BodyCutByThePeerFailsAndKeepsWhatCame)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string kept;
    } cases[] = {
        {"counted", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", "short"},
        {"counted, nothing came", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", ""},
        {"chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "ab"},
        {"inside a size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1",
         "ab"},
        {"before the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "ab"},
    };
    for (const Case& c : cases) {
        for (std::size_t fragment : {std::size_t{1}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(fragment));
            ScriptedServer server([&](ScriptedPeer& peer) {
                peer.ReadRequestHead();
                peer.SendInFragments(c.reply, {fragment}, 1ms);
                peer.Close();
            });
            TIdHTTP http;
            http.ReadTimeout = 5000;
            TStringStream sink;
            try {
                http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
                FAIL() << "no exception";
            } catch (const EIdConnClosedGracefully& e) {
                EXPECT_EQ(e.Message(), RSHTTPBodyCut);
            }
            EXPECT_EQ(sink.DataString(), c.kept);
            EXPECT_FALSE(http.IsConnected());
        }
    }
}

// After the last chunk the body is whole: a peer that closes in the trailer block ends it.
TEST(HTTPReplyFraming, CloseAfterTheLastChunkCompletesTheBody)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: ");
        peer.Close();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "ok");
    EXPECT_FALSE(http.IsConnected());
}

// A late byte of a drained body that timed out would otherwise be read as the next status
// line: the connection of a failed drain is closed and the redirect goes out on a new one.
TEST(HTTPReplyFraming, DrainThatTimesOutClosesTheConnection)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        if (peer.Index() == 0) {
            peer.ReadRequestHead();
            peer.Send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nab");
            peer.Pause(4500ms); // past the 4000 ms of the drain
            peer.Send("cdeHTTP/1.1 200 OK\r\nServer: stale\r\nContent-Length: 0\r\n\r\n");
        }
        while (!peer.ReadRequestHead().empty()) {
            peer.Send("HTTP/1.1 200 OK\r\nServer: fresh\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    TIdHTTP http;
    http.ReadTimeout = 15000;
    http.HandleRedirects = true;
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
    EXPECT_EQ(http.LastResponse().Server, "fresh");
    EXPECT_EQ(sink.DataString(), "ok");
    EXPECT_EQ(server.ConnectionCount(), 2);
}

// A header block (or trailer block, or the block of an interim reply) is bounded as a whole:
// at most MaxHeaderBlockLines lines and MaxHeaderBlockSize bytes of line text. At the bound it
// is still read.
TEST(HTTPHeaderBlockBounds, BlocksUpToTheBoundsAreReadAndOneMoreFails)
{
    const std::string shortLines = [] {
        std::string lines;
        for (int i = 1; i < MaxHeaderBlockLines; ++i) { // with "Content-Length" 1000 lines
            lines += "X-" + std::to_string(i) + ": v\r\n";
        }
        return lines;
    }();
    // Long lines that, with "Content-Length: 0", hold exactly MaxHeaderBlockSize bytes.
    std::string atSizeBound;
    int longLines = 0;
    for (std::int64_t left = MaxHeaderBlockSize - 17; left > 0; ++longLines) {
        const std::int64_t n = std::min<std::int64_t>(left, 16000);
        atSizeBound += "X-Long: " + std::string(static_cast<std::size_t>(n - 8), 'a') + "\r\n";
        left -= n;
    }
    struct Case
    {
        const char* name;
        std::string headers;
        bool fits;
    } cases[] = {
        {"1000 lines", shortLines, true},
        {"1001 lines", shortLines + "X-More: v\r\n", false},
        {"exactly the size bound", atSizeBound, true},
        {"one byte beyond the size", atSizeBound.substr(0, atSizeBound.size() - 2) + "a\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string block : {"header", "trailer", "interim"}) {
            SCOPED_TRACE(block + " block");
            std::string reply;
            if (block == "header") {
                reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + c.headers + "\r\n";
            } else if (block == "trailer") {
                reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
                        "Content-Length: 0\r\n" +
                        c.headers + "\r\n";
            } else {
                reply = "HTTP/1.1 103 Early Hints\r\nContent-Length: 0\r\n" + c.headers +
                        "\r\nHTTP/1.1 200 OK\r\nServer: final\r\nContent-Length: 0\r\n\r\n";
            }
            ScriptedServer server(Replying({reply, kFollowUp}));
            TIdHTTP http;
            http.ReadTimeout = 5000;
            TStringStream sink;
            if (c.fits) {
                EXPECT_NO_THROW(http.PerformRequest(hmGet, server.Url(), nullptr, &sink));
                if (block == "header") {
                    EXPECT_EQ(http.LastResponse().HeaderLines().Count(),
                              c.headers == shortLines ? MaxHeaderBlockLines : 1 + longLines);
                }
                if (block == "interim") {
                    EXPECT_EQ(http.LastResponse().Server, "final");
                }
            } else {
                EXPECT_THROW(http.PerformRequest(hmGet, server.Url(), nullptr, &sink),
                             EIdReadLnMaxLineLengthExceeded);
                EXPECT_FALSE(http.IsConnected());
            }
        }
    }
}

TEST(HTTPHeaderBlockBounds, EachClientCanMoveItsBounds)
{
    std::string manyLines;
    for (int i = 1; i <= 10000; ++i) {
        manyLines += "X-Field-" + std::to_string(i) + ": value-" + std::to_string(i) + "\r\n";
    }
    struct Case
    {
        const char* name;
        std::int64_t size;
        std::int32_t lines;
        bool fits;
    } cases[] = {
        {"defaults", MaxHeaderBlockSize, MaxHeaderBlockLines, false},
        {"raised", 1 << 20, 20000, true},
        {"raised lines, too small a size", 200000, 20000, false},
        {"raised size, too few lines", 1 << 20, 10000, false}, // with "Content-Length"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            Replying({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + manyLines + "\r\nok"}));
        TIdHTTP http;
        http.ReadTimeout = 5000;
        http.MaxHeaderSize = c.size;
        http.MaxHeaderLines = c.lines;
        TStringStream sink;
        if (c.fits) {
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(http.LastResponse().HeaderLines().Count(), 10001);
            EXPECT_EQ(http.LastResponse().HeaderLines().ValueOf("X-Field-10000"), "value-10000");
            EXPECT_EQ(sink.DataString(), "ok");
        } else {
            EXPECT_THROW(http.PerformRequest(hmGet, server.Url(), nullptr, &sink),
                         EIdReadLnMaxLineLengthExceeded);
        }
    }
}

// Peers that never end the header block: many short lines, long lines, or one line without
// end. The request fails as an over-long line as soon as a bound is reached (the block's
// lines or bytes, or MaxLineLength), the query tells its error line, and the client stops
// reading there: neither what it kept nor what it took from the peer grows with the flood.
TEST(HTTPHeaderBlockBounds, EndlessHeaderBlockFailsAtTheBound)
{
    struct Case
    {
        const char* name;
        std::string start; // after the status line
        std::string piece; // sent again and again
    } cases[] = {
        {"short lines", "Server: flood\r\n", "a: b\r\n"},
        {"long lines", "Server: flood\r\n", "X-Long: " + std::string(16000, 'x') + "\r\n"},
        {"one line without end", "Server: flood\r\nX-Long: ", std::string(4096, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int Batches = 400;
        std::atomic<int> taken{0};
        {
            ScriptedServer server([&](ScriptedPeer& peer) {
                peer.ReadRequestHead();
                peer.Send("HTTP/1.1 200 OK\r\n" + c.start);
                std::string batch;
                while (batch.size() < 64 * 1024) {
                    batch += c.piece;
                }
                // Far beyond both bounds; the sends fail once the client has gone.
                for (int i = 0; i < Batches && peer.Send(batch); ++i) {
                    ++taken;
                }
            });
            TIdHTTP http;
            ConfigureQueryClient(http);
            const TServerQueryOutcome outcome =
                RunServerQuery(http, "127.0.0.1:" + std::to_string(server.Port()));
            EXPECT_FALSE(outcome.ServerFound);
            ASSERT_EQ(outcome.Lines.size(), 1u);
            EXPECT_NE(outcome.Lines[0].find("hiba"), std::string::npos);
            EXPECT_EQ(outcome.ErrorClass, "EIdReadLnMaxLineLengthExceeded");
            EXPECT_EQ(outcome.ErrorMessage, RSReadLnMaxLineLengthExceeded);
            // What was kept of the block stayed within the bounds.
            const TIdHeaderList& kept = http.LastResponse().HeaderLines();
            EXPECT_LE(kept.Count(), MaxHeaderBlockLines);
            EXPECT_LE(static_cast<std::int64_t>(kept.Text().size()),
                      MaxHeaderBlockSize + 2 * MaxHeaderBlockLines);
        }
        // The client stopped reading at the bound and closed: the rest of the flood (25 MB,
        // more than the sockets' buffers hold) was never taken.
        EXPECT_LT(taken.load(), Batches);
    }
}

// --- The status line, the header block and the body, one by one

TEST(HTTPResponseRecord, ParseStatusCodeTakesTheSecondToken)
{
    struct Case
    {
        const char* line;
        int code;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1   301   x", 301},
        {"HTTP/1.1 abc", -1},
        {"HTTP/1.1", -1},
        {"", -1},
        {"HTTP/1.1 204", 204},
    };
    TIdHTTP http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        http.LastResponse().StatusLine = c.line;
        EXPECT_EQ(http.LastResponse().ParseStatusCode(), c.code);
        EXPECT_EQ(http.LastResponse().StatusCode, c.code);
    }
}

TEST(HTTPResponseReading, HeaderBlockKeepsFoldedAndRepeatedLines)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.SendInFragments("HTTP/1.1 200 OK\r\n"
                             "Server: First\r\n"
                             "\tContinued\r\n"
                             "Server: Second\n"
                             "Content-Length: 0\r\n\r\n",
                             {1, 2, 3});
    });
    TIdHTTP http;
    http.SendHeadRequest(server.Url());
    const TIdHTTPResponse& r = http.LastResponse();
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.HeaderLines().Count(), 4);
    EXPECT_EQ(r.Server, "First Continued");
    EXPECT_EQ(r.HeaderLines()[2], "Server: Second");
}

TEST(HTTPResponseReading, OnHeadersReadTellsEveryReplyInOrder)
{
    // An interim reply, a redirect and the final reply arrive on one keep-alive connection.
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 100 Continue\r\n\r\n"
                  "HTTP/1.1 302 Found\r\nServer: A\r\nLocation: /next\r\n"
                  "Content-Length: 0\r\n\r\n");
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: B\r\nContent-Length: 0\r\n\r\n");
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HandleRedirects = true;
    std::vector<std::string> seen;
    http.OnHeadersRead = [&](TComponent* sender, TIdHTTPResponse& response) {
        EXPECT_EQ(sender, &http);
        seen.push_back(response.StatusLine + "|" + response.Server + "|" + response.Location + "|" +
                       http.TargetUrl->Path + http.TargetUrl->FileName);
    };
    http.SendHeadRequest(server.Url("/first"));
    const std::vector<std::string> expected = {"HTTP/1.1 100 Continue|||/first",
                                               "HTTP/1.1 302 Found|A|/next|/first",
                                               "HTTP/1.1 200 OK|B||/next"};
    EXPECT_EQ(seen, expected);
}

// Bodies in their three forms, each cut into receives of a few bytes so that chunk sizes,
// data and every CR LF are split across reads.
TEST(HTTPResponseReading, ReadsBodiesByLengthChunksAndClose)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n1a comment\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         "helloabcdefghijklmnopqrstuvwxyz"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it"},
    };
    for (const Case& c : cases) {
        for (std::size_t fragment : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(fragment));
            ScriptedServer server([&](ScriptedPeer& peer) {
                peer.ReadRequestHead();
                peer.SendInFragments(c.reply, {fragment}, 1ms);
                peer.Close();
            });
            TIdHTTP http;
            http.ReadTimeout = 5000;
            TStringStream sink;
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(sink.DataString(), c.body);
        }
    }
}

TEST(HTTPResponseReading, ChunkedBodyReportsChunkStarted)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
    });
    TIdHTTP http;
    std::vector<std::string> texts;
    http.OnStatus = [&](TIdComponent*, TIdStatus status, const std::string& text) {
        if (status == hsStatusText) {
            texts.push_back(text);
        }
    };
    TStringStream sink;
    http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "ok");
    EXPECT_EQ(texts, std::vector<std::string>{"Chunk Started"});
}

TEST(HTTPResponseReading, KeepAliveReusesTheConnectionAndCloseDoesNot)
{
    struct Case
    {
        const char* name;
        TIdHTTPProtocolVersion version;
        std::string headers;
        int connections;
    } cases[] = {
        {"1.1 default", pv1_1, "", 1},
        {"1.1 with an HTTP/1.0 status line", pv1_1, "", 1},
        {"1.1 Connection: close with trailing blank", pv1_1, "Connection: close \r\n", 2},
        {"1.1 Proxy-Connection: close", pv1_1, "Proxy-Connection: Close\r\n", 2},
        {"1.0 without keep-alive", pv1_0, "", 2},
        {"1.0 keep-alive", pv1_0, "Connection: Keep-Alive\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            for (;;) {
                if (peer.ReadRequestHead().empty()) {
                    return;
                }
                peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + c.headers + "\r\nok");
            }
        });
        TIdHTTP http;
        http.ProtocolVersion = c.version;
        for (int i = 0; i < 2; ++i) {
            TStringStream sink;
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            EXPECT_EQ(sink.DataString(), "ok");
        }
        EXPECT_EQ(server.ConnectionCount(), c.connections);
    }
}

TEST(HTTPResponseReading, BodyWithoutSinkIsNotLeftForTheNextRequest)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        for (int reply = 0;; ++reply) {
            const std::string head = peer.ReadRequestHead();
            if (head.empty()) {
                break;
            }
            // A reply to HEAD carries no body (RFC 9110 section 9.3.2).
            peer.Send("HTTP/1.1 200 OK\r\nServer: reply" + std::to_string(reply) +
                      "\r\nContent-Length: 5\r\n\r\n" +
                      (head.rfind("HEAD", 0) == 0 ? "" : "hello"));
        }
    });
    TIdHTTP http;
    http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
    EXPECT_EQ(http.LastResponse().Server, "reply0");
    // The unread body must not be taken for the status line of the next reply.
    http.PerformRequest(hmGet, server.Url(), nullptr, nullptr);
    EXPECT_EQ(http.LastResponse().Server, "reply0");
    EXPECT_EQ(http.LastResponse().StatusCode, 200);
    EXPECT_EQ(server.ConnectionCount(), 2);

    // A HEAD reply has no body, so its connection stays in use.
    http.SendHeadRequest(server.Url());
    http.SendHeadRequest(server.Url());
    EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(HTTPResponseReading, ServerThatNeverAnswersEndsInReadTimeout)
{
    ScriptedServer server([](ScriptedPeer& peer) { peer.NeverAnswer(); });
    TIdHTTP http;
    http.ReadTimeout = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(http.RedirectsSoFar, 0);
    EXPECT_FALSE(http.IsConnected());
}

TEST(HTTPResponseReading, ResetInTheMiddleOfAReplyFails)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        peer.Pause(50ms);
        peer.Reset();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    TStringStream sink;
    try {
        http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
        // A reset may also be seen as the end of the connection: what came is kept.
        EXPECT_EQ(sink.DataString(), "part");
    } catch (const EIdException& e) {
        EXPECT_FALSE(http.IsConnected()) << e.Message();
    }
}

TEST(HTTPResponseReading, CloseAfterStatusLineRaisesClosedGracefully)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\n");
        peer.Close();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    EXPECT_THROW(http.SendHeadRequest(server.Url()), EIdConnClosedGracefully);
    EXPECT_EQ(http.LastResponse().StatusLine, "HTTP/1.1 200 OK");
}

TEST(HTTPResponseReading, HeaderBlockCutByCloseIsParsedThenUndefined)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Cut\r\n");
        peer.Close();
    });
    TIdHTTP http;
    http.ReadTimeout = 5000;
    try {
        http.SendHeadRequest(server.Url());
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Undefined situation");
    }
    EXPECT_EQ(http.LastResponse().Server, "Cut");
}

// A body is read in receives of up to 256 KiB straight into its sink, after the part of it
// that came with the header block: wherever the first receive ends around the block's end
// (inside the blank line, at it, or a few body bytes later), every byte arrives once and in
// order, counted, chunked and until the close; also when the rest comes in pieces, so that
// receives end short of a block.
TEST(HTTPReplyFraming, LargeBodiesArriveExactWhereverTheHeaderBlockEnds)
{
    constexpr std::int64_t Block = 256 << 10;
    std::string body(Block + 70001, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7 % 251);
    }
    const std::string first = body.substr(0, Block + 5);
    const std::string rest = body.substr(first.size());
    const std::string head = "HTTP/1.1 200 OK\r\nServer: big\r\n";
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%zx\r\n", first.size());
    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + sizes + first + "\r\n";
    std::snprintf(sizes, sizeof sizes, "%zx\r\n", rest.size());
    chunked += sizes + rest + "\r\n0\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string reply;
        std::size_t headEnd; // bytes up to the blank line's end
        bool close;          // the body ends with the connection
    } cases[] = {
        {"counted", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0,
         false},
        {"chunked", chunked, 0, false},
        {"until the close", head + "\r\n" + body, 0, true},
    };
    for (Case& c : cases) {
        c.headEnd = c.reply.find("\r\n\r\n") + 4;
    }
    for (const Case& c : cases) {
        for (std::size_t cut = c.headEnd - 3; cut <= c.headEnd + 4; ++cut) {
            for (const bool memory : {true, false}) {
                for (const std::size_t piece : {c.reply.size(), std::size_t{40000}}) {
                    SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut) +
                                 (memory ? ", memory stream" : ", other stream") + ", pieces of " +
                                 std::to_string(piece));
                    ScriptedServer server([&](ScriptedPeer& peer) {
                        peer.ReadRequestHead();
                        peer.SendInFragments(c.reply, {cut, piece}, 1ms);
                        if (c.close) {
                            peer.Close();
                        }
                    });
                    const std::unique_ptr<TIdHTTP> http = PatientClient();
                    TMemoryStream kept;
                    test::TWriteOnlyStream blocks;
                    http->PerformRequest(hmGet, server.Url(), nullptr,
                                         memory ? static_cast<TStream*>(&kept) : &blocks);
                    EXPECT_EQ(http->LastResponse().Server, "big");
                    const std::string got = memory ? kept.DataString() : blocks.data;
                    EXPECT_EQ(got.size(), body.size());
                    EXPECT_TRUE(got == body);
                    if (!memory) {
                        // Beyond one receive of the line reads (32768): the body's own blocks.
                        if (piece == c.reply.size()) {
                            EXPECT_GT(blocks.largestWrite, 32768);
                        }
                        EXPECT_LE(blocks.largestWrite, Block);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace hostrix
