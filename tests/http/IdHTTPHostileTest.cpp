// Hostile servers: replies that never end, lie about their size, flood the client or cut
// the connection. Every request must end with a defined exception of the library's tree
// within its time-out plus a second, and the client's memory must stay bounded by its own
// limits, not by what the peer sends.
#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "socket/IdWinSock2.h"
#include "support/ScriptedServer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <typeinfo>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReadTimeoutMs = 1000;
// What a request may take beyond the limit that ends it.
constexpr auto kSlack = 1000ms;
// How far the peak resident size of the test process may grow during one hostile reply.
constexpr long kMemoryBoundKiB = 64 * 1024;
// An endless peer stops on its own after this much, so that a client without a bound
// fails its test instead of hanging it.
constexpr auto kEndlessFor = 6s;

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sends `piece` again and again until the client goes away or kEndlessFor has passed.
void SendEndlessly(ScriptedPeer& peer, const std::string& piece)
{
    const auto until = Clock::now() + kEndlessFor;
    while (Clock::now() < until && peer.Send(piece)) {
    }
}

std::string Repeat(const std::string& text, std::size_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

class HTTPHostile : public ::testing::Test
{
protected:
    HTTPHostile() { http.ReadTimeout = kReadTimeoutMs; }

    // Runs the request and expects it to fail with `E` (or a subclass) no later than
    // `limit` + kSlack after it began, with the process's peak memory grown by less than
    // kMemoryBoundKiB. Gives the time the request took.
    template <class E>
    Clock::duration ExpectFails(const std::function<void()>& request,
                                std::chrono::milliseconds limit)
    {
        const long rssBefore = PeakRssKiB();
        const auto start = Clock::now();
        bool raised = false;
        bool refusedReply = false;
        try {
            request();
        } catch (const EIdException& e) {
            raised = true;
            refusedReply = dynamic_cast<const EIdHTTPProtocolException*>(&e) != nullptr;
            EXPECT_NE(dynamic_cast<const E*>(&e), nullptr)
                << "raised " << typeid(e).name() << ": " << e.what();
        }
        const auto took = Clock::now() - start;
        EXPECT_TRUE(raised) << "the request ended without an exception";
        EXPECT_LT(took, limit + kSlack)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_LT(PeakRssKiB() - rssBefore, kMemoryBoundKiB);
        // A reply read whole and refused may leave its connection in step; any other
        // failure leaves it at an unknown place of the stream.
        if (!refusedReply) {
            EXPECT_FALSE(http.IsConnected()) << "a failed request must not keep its connection";
        }
        return took;
    }

    void Get(const ScriptedServer& server)
    {
        http.PerformRequest(hmGet, server.Url(), nullptr, &body);
    }

    TIdHTTP http;
    TStringStream body;
};

// Bytes that never end the status line fail at the line limit (header blocks without end:
// HTTPHeaderBlockBounds).
TEST_F(HTTPHostile, EndlessStatusLineFailsAtTheLineLimit)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK");
        SendEndlessly(peer, std::string(4096, 'a'));
    });
    ExpectFails<EIdReadLnMaxLineLengthExceeded>([&] { Get(server); }, 0ms);
}

TEST_F(HTTPHostile, StatusLineThatNeverEndsTimesOut)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 O");
        peer.NeverAnswer();
    });
    ExpectFails<EIdReadTimeout>([&] { Get(server); }, std::chrono::milliseconds(kReadTimeoutMs));
}

// «Content-Length: 100 GB» followed by a few bytes: memory is taken as bytes arrive, and
// the short body is a failure, whether the peer then closes or goes silent.
TEST_F(HTTPHostile, HugeContentLengthWithAFewBytes)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 107374182400\r\n\r\nabc";
    {
        SCOPED_TRACE("peer closes");
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(head);
            peer.Close();
        });
        ExpectFails<EIdConnClosedGracefully>([&] { Get(server); }, 0ms);
        EXPECT_EQ(body.DataString(), "abc");
    }
    {
        SCOPED_TRACE("peer goes silent");
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(head);
            peer.NeverAnswer();
        });
        body.SetSize(0);
        ExpectFails<EIdReadTimeout>([&] { Get(server); },
                                    std::chrono::milliseconds(kReadTimeoutMs));
        EXPECT_EQ(body.DataString(), "abc");
    }
}

// A chunk size of 16 hex digits does not fit a signed 64-bit size: it is no chunk size.
TEST_F(HTTPHostile, ChunkSizeOfSixteenHexDigitsFails)
{
    for (const char* size : {"ffffffffffffffff", "8000000000000000", "0000000000000000a"}) {
        SCOPED_TRACE(size);
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                      "\r\nabc");
            peer.Close();
        });
        body.SetSize(0);
        ExpectFails<EIdException>([&] { Get(server); }, 0ms);
        EXPECT_LE(body.Size(), std::int64_t{3});
    }
}

// One-byte chunks cost the client the byte each, not more: the stream is read as long as
// it flows (each wait is shorter than the read time-out), and when it stops without its
// last chunk the request fails after one read time-out.
TEST_F(HTTPHostile, OneByteChunksThatNeverEndTimeOutWhenTheyStop)
{
    const auto flowFor = std::chrono::milliseconds(kReadTimeoutMs + 500);
    std::atomic<int> sent = 0;
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const auto until = Clock::now() + flowFor;
        // Paced, so that the stream's end reaches the client when it is sent and is not
        // held back behind a full socket buffer.
        while (Clock::now() < until && peer.Send(Repeat("1\r\nx\r\n", 100))) {
            sent += 100;
            peer.Pause(5ms);
        }
        peer.NeverAnswer();
    });
    const auto took = ExpectFails<EIdReadTimeout>(
        [&] { Get(server); }, flowFor + std::chrono::milliseconds(kReadTimeoutMs));
    EXPECT_GE(took, flowFor);
    EXPECT_EQ(body.Size(), static_cast<std::int64_t>(sent.load()));
}

TEST_F(HTTPHostile, ResetInTheHeaderBlockOrTheBodyFails)
{
    struct Case
    {
        const char* name;
        std::string sent;
    } cases[] = {
        {"header block", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Le"},
        {"body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'b')},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send(c.sent);
            peer.Pause(50ms); // the bytes arrive before the reset
            peer.Reset();
        });
        // A reset is a socket failure, or a close when the queued bytes were read first.
        bool defined = false;
        ExpectFails<EIdException>(
            [&] {
                try {
                    Get(server);
                } catch (const EIdSocketError& e) {
                    defined = e.SocketErrorCode == WSAECONNRESET;
                    throw;
                } catch (const EIdConnClosedGracefully&) {
                    defined = true;
                    throw;
                }
            },
            0ms);
        EXPECT_TRUE(defined);
    }
}

TEST_F(HTTPHostile, GarbageInsteadOfAStatusLineFails)
{
    std::string garbage;
    for (int i = 0; i < 3000; ++i) {
        garbage += static_cast<char>((i * 131 + 7) % 256);
    }
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send(garbage);
        peer.Close();
    });
    ExpectFails<EIdException>([&] { Get(server); }, 0ms);
}

// 5,000 "Set-Cookie" lines pass the header block's bound of 1,000 lines: the block fails
// before any cookie is filed.
TEST_F(HTTPHostile, FiveThousandSetCookieLinesFailTheHeaderBlock)
{
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i) {
        reply += "Set-Cookie: c" + std::to_string(i) + "=v; path=/\r\n";
    }
    reply += "Content-Length: 0\r\n\r\n";
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send(reply);
        peer.NeverAnswer();
    });
    ExpectFails<EIdReadLnMaxLineLengthExceeded>([&] { Get(server); }, 0ms);
    if (http.CookieManager() != nullptr) {
        EXPECT_EQ(http.CookieManager()->CookieCollection().Count(), 0);
    }
}

// Within the header block's bound, a flood of cookies for one domain keeps the 50 newest.
TEST_F(HTTPHostile, ManySetCookieLinesKeepTheStoreBounded)
{
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 900; ++i) {
        reply += "Set-Cookie: c" + std::to_string(i) + "=v; path=/\r\n";
    }
    reply += "Content-Length: 0\r\n\r\n";
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send(reply);
    });
    const auto start = Clock::now();
    Get(server);
    EXPECT_LT(Clock::now() - start, kSlack);
    ASSERT_NE(http.CookieManager(), nullptr);
    EXPECT_EQ(http.CookieManager()->CookieCollection().Count(), 50);
    TIdURI url(server.Url());
    EXPECT_NE(http.CookieManager()->CookieHeaderFor(url, false).find("c899=v"), std::string::npos);
}

// Redirects that go round in a loop, between two hosts or on one: the client stops at its
// redirect limit with the protocol exception of the last redirect instead of returning it
// as if it were the answer.
TEST_F(HTTPHostile, RedirectLoopEndsWithAnExceptionAtTheLimit)
{
    std::atomic<std::uint16_t> portA = 0;
    std::atomic<std::uint16_t> portB = 0;
    const auto bounce = [](std::atomic<std::uint16_t>& to, const char* host) {
        return [&to, host](ScriptedPeer& peer) {
            while (!peer.ReadRequestHead().empty()) {
                peer.Send("HTTP/1.1 302 Found\r\nLocation: http://" + std::string(host) + ":" +
                          std::to_string(to.load()) + "/\r\nContent-Length: 0\r\n\r\n");
            }
        };
    };
    ScriptedServer a(bounce(portB, "localhost"));
    ScriptedServer b(bounce(portA, "127.0.0.1"));
    ScriptedServer self(bounce(portB, "127.0.0.1")); // sends every request to itself
    portA = a.Port();
    http.HandleRedirects = true;
    for (ScriptedServer* to : {&b, &self}) {
        SCOPED_TRACE(to == &b ? "two hosts" : "one host");
        portB = to->Port();
        ExpectFails<EIdHTTPProtocolException>(
            [&] {
                try {
                    Get(to == &b ? a : self);
                } catch (const EIdHTTPProtocolException& e) {
                    EXPECT_EQ(e.ReplyCode, 302);
                    throw;
                }
            },
            0ms);
        http.CloseConnection();
    }
    // 14 redirects followed each time; the keep-alive loop on one host needs one connection.
    EXPECT_EQ(a.ConnectionCount() + b.ConnectionCount(), http.RedirectMaximum);
    EXPECT_EQ(self.ConnectionCount(), 1);
}

// A byte a second keeps each wait under the read time-out: the client keeps reading, and
// fails one read time-out after the drip stops.
TEST_F(HTTPHostile, SlowDripUnderTheReadTimeoutFailsWhenItStops)
{
    http.ReadTimeout = 1500;
    const std::string drip = "Ser";
    ScriptedServer server([&](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\n");
        for (const char c : drip) {
            peer.Pause(1s);
            peer.Send(std::string(1, c));
        }
        peer.NeverAnswer();
    });
    const auto dripFor = std::chrono::seconds(drip.size());
    const auto took = ExpectFails<EIdReadTimeout>(
        [&] { Get(server); }, dripFor + std::chrono::milliseconds(http.ReadTimeout));
    EXPECT_GE(took, dripFor);
}

} // namespace
} // namespace hostrix
