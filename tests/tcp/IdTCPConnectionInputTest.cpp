// Reading through the input queue, against a scripted peer (and, for receive results a real
// socket cannot be made to give on demand, an in-memory handler).
#include "TcpTestSupport.h"
#include "support/WriteOnlyStream.h"
#include "tcp/IdTCPConnection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace hostrix {
namespace {

using namespace test;

// What one ReadTextLine is expected to give: a line, a time-out (empty text with
// LastLineTimedOut), or the graceful-close failure.
struct LineResult
{
    enum Kind
    {
        Line,
        TimedOut,
        Closed
    } kind;
    std::string text;
};
LineResult L(const std::string& text)
{
    return {LineResult::Line, text};
}
const LineResult TimedOut{LineResult::TimedOut, ""};
const LineResult Closed{LineResult::Closed, ""};

void ExpectLines(TIdTCPConnection& connection, const std::vector<LineResult>& expected,
                 const std::string& terminator = "\n")
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const LineResult& want = expected[i];
        // A failed read returns nothing, so only the exception is checked here and
        // LastLineTimedOut is not looked at. For a TimedOut entry the text is empty, and the flag
        // is what tells it from an empty line.
        if (want.kind == LineResult::Closed) {
            EXPECT_THROW(connection.ReadTextLine(terminator), EIdConnClosedGracefully);
            continue;
        }
        EXPECT_EQ(connection.ReadTextLine(terminator), want.text);
        EXPECT_EQ(connection.LastLineTimedOut, want.kind == LineResult::TimedOut);
    }
}

TEST(ReadTextLine, FindsEveryLineWhereverTheInputIsCut)
{
    struct Case
    {
        std::string name, terminator, input;
        std::vector<std::string> lines;
    };
    // With "\n" as terminator one CR before the LF is removed too, so "three\r\r\n" gives
    // "three\r". With an explicit "\r\n" a bare LF belongs to the line, so "b\nc\r\n" is the
    // single line "b\nc".
    const std::vector<Case> cases = {
        {"CR LF, bare LF and CR CR LF",
         "\n",
         "one\r\ntwo\nthree\r\r\n\r\nfour\n",
         {"one", "two", "three\r", "", "four"}},
        {"explicit CR LF", "\r\n", "a\r\nb\nc\r\n\r\nlast\r\n", {"a", "b\nc", "", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One connection; the input is sent once per cut offset, in two receives.
        ConnectedClient peer([&c](ScriptedPeer& p) {
            // The pause between the parts makes them arrive as two receives, and the one after
            // them keeps the end of a round apart from the start of the next. The cuts also fall
            // between a CR and its LF, where a reader could take the CR for text.
            for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
                p.Send(c.input.substr(0, cut));
                p.Pause(3ms);
                p.Send(c.input.substr(cut));
                p.Pause(1ms);
            }
        });
        // Runs through the same cuts as the script, so the two loops must keep the same range.
        // Both inputs finish with a line end, which means a round leaves nothing queued that could
        // spill into the next one.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            for (const std::string& line : c.lines) {
                ASSERT_EQ(peer.client.ReadTextLine(c.terminator), line);
                ASSERT_FALSE(peer.client.LastLineTimedOut);
            }
        }
    }
}

TEST(ReadTextLine, PeerCloseInTheMiddleOfALineGivesOneTimedOutReadThenFails)
{
    const std::string input = "one\r\ntwo";
    for (std::size_t cut = 1; cut <= input.size(); ++cut) {
        SCOPED_TRACE("close after " + std::to_string(cut) + " bytes");
        ConnectedClient peer([&](ScriptedPeer& p) {
            p.SendInFragments(input.substr(0, cut), {3});
            p.Pause(3ms);
            p.Close();
        });
        // The first LF is byte 5 of the input. After 3 bytes there is only a partial line: one
        // timed-out read, then failures. After exactly 5 bytes "one" is complete and nothing is
        // left over, so the failure follows directly. After 7 bytes the reads give "one", a
        // time-out for the queued "tw", then failures. Two Closed entries check that the failure
        // repeats.
        std::vector<LineResult> expected;
        if (cut >= 5) {
            expected.push_back(L("one"));
        }
        if (cut != 5) {
            expected.push_back(TimedOut); // the partial line stays queued
        }
        expected.push_back(Closed);
        expected.push_back(Closed);
        ExpectLines(peer.client, expected);
    }
}

TEST(ReadTextLine, CompleteLinesQueuedBeforeTheCloseAreStillRead)
{
    EventLog events;
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("one\r\ntwo\r\n");
        p.Close();
    });
    peer.client.OnDisconnected = events.Notify("OnDisconnected");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Looks for the close without reading any line, so both lines are still queued when it is
    // noticed. The argument false keeps the call from raising, and the deadline turns a close that
    // goes unnoticed into a failed assertion instead of an endless loop.
    while (peer.client.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        peer.client.PollPeerClosed(false);
    }
    ASSERT_FALSE(peer.client.IsConnected());
    EXPECT_EQ(events.lines, std::vector<std::string>{"OnDisconnected"});
    ExpectLines(peer.client, {L("one"), L("two"), Closed});
}

TEST(ReadTextLine, SplitsOverlongLineWhenAsked)
{
    ConnectedClient peer([](ScriptedPeer& p) { p.Send("abcdefghijklmnopqrstuvwxy\nnext\n"); });
    peer.client.MaxLineAction = maSplit;
    // The first line has 25 bytes, so a limit of 10 gives pieces of 10, 10 and 5. LastLineSplit is
    // true as long as more of the same line follows; the last piece ends at the LF and has it
    // false, like an ordinary line.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"abcdefghij", true}, {"klmnopqrst", true}, {"uvwxy", false}, {"next", false}};
    for (const auto& [line, split] : expected) {
        EXPECT_EQ(peer.client.ReadTextLine("\n", TimeoutDefault, 10), line);
        EXPECT_EQ(peer.client.LastLineSplit, split) << line;
    }
}

TEST(ReadTextLine, OverlongLineRaisesAndLeavesTheQueueAlone)
{
    // The limit counts the bytes before the LF, a CR included.
    ConnectedClient peer([](ScriptedPeer& p) { p.Send("0123456789\n0123456789\r\n"); });
    EXPECT_EQ(peer.client.ReadTextLine("\n", TimeoutDefault, 10), "0123456789");
    try {
        peer.client.ReadTextLine("\n", TimeoutDefault, 10);
        FAIL() << "no exception";
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_STREQ(e.what(), "Max line length exceeded.");
    }
    // The refused line is still complete in the queue: ten digits, CR and LF make 12 bytes. Before
    // the LF there are 11, which is why a limit of 10 fails and the limit of 11 below succeeds,
    // with the CR then removed from the result.
    EXPECT_EQ(peer.client.InputQueue().Size(), 12);
    EXPECT_EQ(peer.client.ReadTextLine("\n", TimeoutDefault, 11), "0123456789");
}

TEST(ReadTextLine, MaxLineLengthAppliesByDefaultAndZeroMeansNoLimit)
{
    const std::string longLine(70000, 'x');
    ConnectedClient peer([&](ScriptedPeer& p) { p.Send(longLine + "\n" + longLine + "\n"); });
    // The default limit is below 70000 bytes. The refused line stays queued, so the next call,
    // with an explicit 0 for no limit, can still return it; setting MaxLineLength to 0 then lifts
    // the limit for calls that pass none.
    EXPECT_THROW(peer.client.ReadTextLine(), EIdReadLnMaxLineLengthExceeded);
    EXPECT_EQ(peer.client.ReadTextLine("\n", TimeoutDefault, 0), longLine);
    peer.client.MaxLineLength = 0;
    EXPECT_EQ(peer.client.ReadTextLine(), longLine);
}

TEST(ReadTextLine, RefusesAnOverlongLineBeforeItsEndArrives)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        // Eleven bytes without an LF are already over the limit of 10, whatever may follow. The
        // read has to raise on them at once, and the bound of 1500 ms shows that it did not sit
        // out its 3000 ms time-out.
        p.Send("0123456789A");
        p.NeverAnswer();
    });
    const long long ms = ElapsedMs([&] {
        EXPECT_THROW(peer.client.ReadTextLine("\n", 3000, 10), EIdReadLnMaxLineLengthExceeded);
    });
    EXPECT_LT(ms, 1500);
}

TEST(ReadTextLine, TimeOutsLimitEachWaitAndKeepQueuedBytes)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("partial");
        p.NeverAnswer();
    });
    TIdTCPClient& client = peer.client;

    // An explicit time-out gives the empty text.
    long long ms = ElapsedMs([&] { EXPECT_EQ(client.ReadTextLine("\n", 100), ""); });
    EXPECT_TRUE(client.LastLineTimedOut);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);

    // The default time-out is ReadTimeout, and it raises.
    client.ReadTimeout = 100;
    ms = ElapsedMs([&] {
        try {
            client.ReadTextLine();
            ADD_FAILURE() << "no exception";
        } catch (const EIdReadTimeout& e) {
            EXPECT_STREQ(e.what(), "Read Timeout");
        }
    });
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);

    // An explicit 0 does not wait at all: taken as no limit or as the ten-minute ReadTimeout,
    // the wait would end in the test runner's limit, a failure.
    client.ReadTimeout = 600000;
    EXPECT_EQ(client.ReadTextLine("\n", 0), "");
    EXPECT_TRUE(client.LastLineTimedOut);
    // The three reads that timed out have used up nothing: all 7 bytes of "partial" are still
    // there for a later read.
    EXPECT_EQ(client.InputQueue().Size(), 7);
}

TEST(ReadTextLine, EveryArrivalStartsTheNextWaitAfresh)
{
    // Five single bytes with 60 ms between them take about 240 ms, longer than the 150 ms
    // time-out. The line is still read whole, because the limit starts again with every arrival
    // and no single gap comes near it.
    ConnectedClient peer([](ScriptedPeer& p) { p.SendInFragments("abcd\n", {1}, 60ms); });
    std::string line;
    const long long ms = ElapsedMs([&] { line = peer.client.ReadTextLine("\n", 150); });
    EXPECT_EQ(line, "abcd");
    EXPECT_FALSE(peer.client.LastLineTimedOut);
    EXPECT_GT(ms, 150);
}

TEST(ReadTextLine, WithoutReadTimeoutTheDefaultWaitsForLateData)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Pause(150ms);
        p.Send("late\r\n");
    });
    // As the property, 0 means no limit for reads that pass no time-out; as an explicit argument,
    // 0 means not to wait at all.
    peer.client.ReadTimeout = 0;
    EXPECT_EQ(peer.client.ReadTextLine(), "late");
}

TEST(ReadNonEmptyLine, SkipsBlankLinesAndTrims)
{
    ConnectedClient peer([](ScriptedPeer& p) { p.Send(" \t\r\n\r\n  220 ready \r\n"); });
    // The argument limits how many lines are tried. The first call uses up the lines " \t" and ""
    // and gives an empty text; the second call finds "  220 ready " as its first line and returns
    // it without the outer blanks.
    EXPECT_EQ(peer.client.ReadNonEmptyLine(2), "");
    EXPECT_EQ(peer.client.ReadNonEmptyLine(5), "220 ready");
}

// --- Counted blocks and streams

std::string NetworkCount(std::uint32_t count)
{
    // Gives the four bytes of an announced length, highest byte first: 258 becomes 0, 0, 1, 2.
    const std::uint32_t big = htonl(count);
    return std::string(reinterpret_cast<const char*>(&big), 4);
}

// The most that one receive of a body read asks for.
constexpr std::size_t kBodyBlock = 256 << 10;

std::string Pattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // 251 is prime, so the pattern repeats only after 251 bytes, a length that does not divide
        // block sizes such as 32768. A block that is lost, doubled or swapped therefore shifts the
        // pattern and shows in the comparison.
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}

TEST(ReadInt32, ConvertsFromNetworkOrderOnlyWhenAsked)
{
    // The length 8 is passed because the literal begins with a NUL and would otherwise end there.
    // Pieces of 3 bytes cut through both numbers.
    ConnectedClient peer(
        [](ScriptedPeer& p) { p.SendInFragments(std::string("\0\0\1\2\0\0\1\2", 8), {3}); });
    // In network order the bytes 0, 0, 1, 2 are 1 * 256 + 2 = 258. Without the conversion the
    // result depends on the machine's byte order, so the expected value below is built by copying
    // the same bytes.
    EXPECT_EQ(peer.client.ReadInt32(true), 258);
    std::int32_t raw = 0;
    std::memcpy(&raw, "\0\0\1\2", 4);
    EXPECT_EQ(peer.client.ReadInt32(false), raw);
}

TEST(ReadToStream, ReadsAnAnnouncedCountInPiecesAndReportsWork)
{
    const std::string body = Pattern(70000);
    ConnectedClient peer([&](ScriptedPeer& p) {
        // The first piece of 2 bytes cuts the announced count itself in half, so the count must be
        // put together from two receives.
        p.SendInFragments(NetworkCount(70000) + body + "rest\n", {2, 30000});
    });
    std::vector<std::string> work;
    std::int32_t lastCount = 0;
    peer.client.OnWorkBegin = [&](TIdComponent*, TWorkMode mode, std::int32_t max) {
        work.push_back("begin " + std::to_string(mode) + " " + std::to_string(max));
    };
    peer.client.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t count) { lastCount = count; };
    peer.client.OnWorkEnd = [&](TIdComponent*, TWorkMode mode) {
        work.push_back("end " + std::to_string(mode));
    };

    TMemoryStream stream;
    stream.WriteString("head");
    // A count of -1 without reading until the close takes the length from the first four bytes
    // that arrive. The body goes in at the stream's position, behind "head", and "rest" is left
    // for the next read.
    peer.client.ReadToStream(&stream, -1, false);
    EXPECT_EQ(stream.DataString(), "head" + body);
    // The announced length is used as the maximum of the work report, and the four bytes that
    // carried it are not counted: both the maximum and the last count are 70000.
    EXPECT_EQ(work, (std::vector<std::string>{"begin 0 70000", "end 0"}));
    EXPECT_EQ(lastCount, 70000);
    EXPECT_EQ(peer.client.ReadTextLine("\n", 2000), "rest");
}

TEST(ReadToStream, CountZeroWritesNothingAndEndsTheStreamAtItsPosition)
{
    ConnectedClient peer([](ScriptedPeer& p) { p.Send("x"); });
    TStringStream stream("abc");
    stream.SetPosition(1);
    // The stream ends at its position plus the count. Here that is 1 + 0, so "abc" is cut to "a"
    // although no body is read.
    peer.client.ReadToStream(&stream, 0, false);
    EXPECT_EQ(stream.DataString(), "a");
}

// A memory stream that records the largest size it was ever given.
class TSizeWatchingStream : public TMemoryStream
{
public:
    void SetSize(std::int64_t size) override
    {
        // Noted before the size is passed on, so a large size counts even if the stream is cut
        // back afterwards.
        largest = std::max(largest, size);
        TMemoryStream::SetSize(size);
    }
    std::int64_t largest = 0;
};

TEST(ReadToStream, ClosedPeerFailsACountedReadWithoutReservingTheAnnouncedLength)
{
    // A stream that is given sizes, and the memory stream that is given room instead.
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "memory stream" : "size-watching stream");
        ConnectedClient peer([](ScriptedPeer& p) {
            // Announces 2147483647 bytes but sends ten and closes, so a reader that made room for
            // the announced length would ask for almost 2 GiB.
            p.Send(NetworkCount(0x7FFFFFFF) + "0123456789");
            p.Pause(20ms);
            p.Close();
        });
        TSizeWatchingStream watching;
        TMemoryStream memory;
        TMemoryStream& stream = plain ? memory : watching;
        EXPECT_THROW(peer.client.ReadToStream(&stream, -1, false), EIdConnClosedGracefully);
        // The stream may be sized at most 1 MiB ahead of the data, and its capacity may exceed
        // that by another 64 KiB. In the round with the plain memory stream the watching one is
        // not used and its record stays 0, so there the capacity is the check that counts.
        EXPECT_LE(watching.largest, std::int64_t{1} << 20);
        EXPECT_LE(stream.Capacity(), (std::int64_t{1} << 20) + 65536);
        // Room made ahead must be given back after the failure: the stream ends where writing
        // stopped, at no more than the ten bytes that were sent.
        EXPECT_EQ(stream.Size(), stream.Position());
        EXPECT_LE(stream.Size(), 10);
    }
}

TEST(ReadToStream, NegativeAnnouncedCountReadsNothing)
{
    // Read as a signed 32-bit number, 0xFFFFFFF0 is -16. Such a length counts as an empty body and
    // must not be mistaken for the -1 a caller passes; only its four bytes are used up, so "next"
    // is read as the following line.
    ConnectedClient peer([](ScriptedPeer& p) { p.Send(NetworkCount(0xFFFFFFF0u) + "next\n"); });
    TMemoryStream stream;
    peer.client.ReadToStream(&stream, -1, false);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(peer.client.ReadTextLine(), "next");
}

TEST(ReadToStream, UntilClosedTakesQueuedAndLaterBytesAndEndsQuietly)
{
    const std::string body = Pattern(100000);
    ConnectedClient peer([&](ScriptedPeer& p) {
        // "queued" comes along with the line and so is already in the input queue when
        // ReadToStream starts. It has to reach the stream ahead of the bytes that are received
        // later.
        p.Send("line\nqueued");
        p.Pause(20ms);
        p.SendInFragments(body, {40000}, 10ms);
        p.Close();
    });
    EXPECT_EQ(peer.client.ReadTextLine(), "line");
    TMemoryStream stream;
    // With the last argument true, -1 announces no length: no count is read from the connection,
    // and the close is the regular end instead of a failure.
    peer.client.ReadToStream(&stream, -1, true);
    EXPECT_EQ(stream.DataString(), "queued" + body);
    EXPECT_FALSE(peer.client.IsConnected());
}

// The sinks a counted read must fill alike: the plain memory stream, the string stream
// (both received into directly) and any other stream.
struct Sink
{
    std::string name;
    std::function<std::unique_ptr<TStream>()> make;
    std::function<std::string(TStream&)> bytes;
};
const std::vector<Sink>& Sinks()
{
    // The reader of each sink casts the stream back to the type its factory made, without a check.
    // The two must be changed together when a sink is added or altered.
    static const std::vector<Sink> sinks = {
        {"memory", [] { return std::make_unique<TMemoryStream>(); },
         [](TStream& s) { return static_cast<TMemoryStream&>(s).DataString(); }},
        {"string", [] { return std::make_unique<TStringStream>(); },
         [](TStream& s) { return static_cast<TStringStream&>(s).DataString(); }},
        {"append-only", [] { return std::make_unique<test::TWriteOnlyStream>(); },
         [](TStream& s) { return static_cast<test::TWriteOnlyStream&>(s).data; }},
    };
    return sinks;
}

TEST(ReadToStream, CountedBodiesArriveWholeWhereverTheInputIsCut)
{
    // Block borders of the receive (32768) and of the body's pieces, one byte either side.
    const std::string body = Pattern(70001);
    // The script sends 2 + 70001 + 5 = 70008 bytes, so {70010} is one single piece. A first piece
    // of 5 bytes brings the line "x" with three body bytes, which then come from the queue and not
    // from the socket.
    const std::vector<std::vector<std::size_t>> cuts = {
        {70010}, {1, 32767}, {5, 32768}, {32769}, {7, 40000}, {9000, 1, 61000}, {32767, 2, 32768}};
    for (const Sink& sink : Sinks()) {
        for (const auto& cut : cuts) {
            SCOPED_TRACE(sink.name + " cut " + std::to_string(cut.front()));
            ConnectedClient peer(
                [&](ScriptedPeer& p) { p.SendInFragments("x\n" + body + "rest\n", cut, 1ms); });
            std::int64_t worked = 0; // the work position of the last report
            peer.client.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t n) { worked = n; };
            EXPECT_EQ(peer.client.ReadTextLine(), "x");
            const std::unique_ptr<TStream> stream = sink.make();
            peer.client.ReadToStream(stream.get(), static_cast<std::int64_t>(body.size()), false);
            // Compared as a truth value, so that a failure does not print two texts of 70001
            // bytes.
            EXPECT_TRUE(sink.bytes(*stream) == body);
            EXPECT_EQ(stream->Position(), static_cast<std::int64_t>(body.size()));
            EXPECT_EQ(worked, static_cast<std::int64_t>(body.size()));
            EXPECT_EQ(peer.client.ReadTextLine(), "rest");
        }
    }
}

TEST(ReadToStream, ACountedReadCutByTheCloseOrATimeOutKeepsEveryByteThatCame)
{
    // Each receive reaches the stream as it comes, so a cut read leaves nothing queued: the
    // stream holds all that was sent, once and in order, and every byte was reported.
    struct Case
    {
        const char* name;
        std::string sent;
        std::vector<std::size_t> pieces;
        bool close; // else the peer falls silent and the read times out
    };
    const std::vector<Case> cases = {
        {"close after blocks and a short piece", Pattern(kBodyBlock + 40000), {200000}, true},
        {"close inside the first receive", Pattern(10), {10}, true},
        {"time-out after pieces", Pattern(70000), {10, 30000}, false},
    };
    for (const Case& c : cases) {
        for (const Sink& sink : Sinks()) {
            SCOPED_TRACE(std::string(c.name) + ", " + sink.name);
            ConnectedClient peer([&](ScriptedPeer& p) {
                p.SendInFragments(c.sent, c.pieces, 5ms);
                if (c.close) {
                    p.Close();
                } else {
                    p.Pause(3s);
                }
            });
            // When the peer closes, 0 sets no limit and the close alone ends the read. When it
            // falls silent, the 100 ms run out well inside the 3 s for which the script keeps the
            // connection open.
            peer.client.ReadTimeout = c.close ? 0 : 100;
            std::int64_t worked = 0; // the work position of the last report
            peer.client.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t n) { worked = n; };
            const std::unique_ptr<TStream> stream = sink.make();
            // 786432 bytes are more than the longest case sends, which is 302144, so the read
            // cannot complete in any of them.
            const std::int64_t asked = std::int64_t{3} * kBodyBlock;
            if (c.close) {
                EXPECT_THROW(peer.client.ReadToStream(stream.get(), asked, false),
                             EIdConnClosedGracefully);
            } else {
                EXPECT_THROW(peer.client.ReadToStream(stream.get(), asked, false), EIdReadTimeout);
            }
            EXPECT_TRUE(sink.bytes(*stream) == c.sent);
            EXPECT_EQ(stream->Position(), static_cast<std::int64_t>(c.sent.size()));
            EXPECT_EQ(worked, static_cast<std::int64_t>(c.sent.size()));
            EXPECT_EQ(peer.client.InputQueue().Size(), 0);
        }
    }
}

TEST(ReadToStream, UntilClosedFillsEverySinkAndReportsEveryByte)
{
    // 544288 bytes: two full blocks of 262144 and a remainder of 20000, so the read ends on a
    // block that is only partly filled.
    const std::string body = Pattern(2 * kBodyBlock + 20000);
    for (const Sink& sink : Sinks()) {
        SCOPED_TRACE(sink.name);
        ConnectedClient peer([&](ScriptedPeer& p) {
            p.SendInFragments(body, {20000, 150000}, 2ms);
            p.Close();
        });
        std::int64_t worked = 0; // the work position of the last report
        peer.client.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t n) { worked = n; };
        const std::unique_ptr<TStream> stream = sink.make();
        peer.client.ReadToStream(stream.get(), -1, true);
        EXPECT_TRUE(sink.bytes(*stream) == body);
        EXPECT_EQ(worked, static_cast<std::int64_t>(body.size()));
        EXPECT_FALSE(peer.client.IsConnected());
    }
}

TEST(ReadBytes, FillsTheBlockFromSeveralReceivesOrFails)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.SendInFragments("0123456789abc", {4}, 5ms);
        p.Close();
    });
    char block[10] = {};
    peer.client.ReadBytes(block, 10);
    EXPECT_EQ(std::string(block, 10), "0123456789");
    // Three of the 13 bytes are left when five are asked for. ReadBytes takes from the queue only
    // when the whole block is there, so the failure leaves "abc" queued, whereas ReadToStream
    // hands over what came before it fails.
    EXPECT_THROW(peer.client.ReadBytes(block, 5), EIdConnClosedGracefully);
    EXPECT_EQ(peer.client.InputQueue().Size(), 3);
}

// --- Until close, polling

TEST(ReadUntilClosed, GathersEverythingUntilThePeerCloses)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.SendInFragments("first part, second part, end", {6}, 5ms);
        p.Close();
    });
    EXPECT_EQ(peer.client.ReadUntilClosed(), "first part, second part, end");
    EXPECT_FALSE(peer.client.IsConnected());
}

TEST(ReadUntilClosed, ReturnsBytesQueuedBeforeTheCloseWasNoticed)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("hello world");
        p.Close();
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Each look also moves bytes that have arrived into the input queue, which is how "hello
    // world" is still available after the connection counts as closed.
    while (peer.client.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        peer.client.PollPeerClosed(false);
    }
    ASSERT_FALSE(peer.client.IsConnected());
    EXPECT_EQ(peer.client.ReadUntilClosed(), "hello world");
}

TEST(PollPeerClosed, ReturnsAtOnceOnAnIdleConnectionAndNoticesACloseOnce)
{
    std::mutex lock;
    std::condition_variable closeNow;
    bool close = false;
    // The peer closes when told, or after 5 s: a poll that waited (for the ten-minute
    // ReadTimeout, or without a limit) would see that close.
    ConnectedClient peer([&](ScriptedPeer& p) {
        // The script runs beside the test body, so the flag they share is read and set under this
        // lock. The wait tests the flag itself, so a notice given before the wait began is not
        // lost.
        std::unique_lock guard(lock);
        closeNow.wait_for(guard, 5s, [&] { return close; });
        p.Close();
    });
    EventLog events;
    peer.client.OnStatus = events.Status("client");
    peer.client.OnDisconnected = events.Notify("OnDisconnected");
    peer.client.ReadTimeout = 600000;

    peer.client.PollPeerClosed(true);
    EXPECT_TRUE(peer.client.IsConnected());
    EXPECT_TRUE(events.lines.empty());

    {
        std::lock_guard guard(lock);
        close = true;
    }
    closeNow.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (peer.client.IsConnected() && std::chrono::steady_clock::now() < deadline) {
        peer.client.PollPeerClosed(false);
    }
    EXPECT_FALSE(peer.client.IsConnected());
    // A further look at the closed connection raises when asked to, but it reports nothing again:
    // the log below holds one status line and one OnDisconnected.
    EXPECT_THROW(peer.client.PollPeerClosed(true), EIdConnClosedGracefully);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"client: Disconnected.", "OnDisconnected"}));
}

TEST(PollPeerClosed, NoticesInOneLookAPeerThatClosedAfterItsReply)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("reply\r\n");
        p.Close();
    });
    EventLog events;
    peer.client.OnStatus = events.Status("client");
    EXPECT_EQ(peer.client.ReadTextLine(), "reply");
    std::this_thread::sleep_for(100ms); // the close is on the socket before the next request
    peer.client.PollPeerClosed(false);
    EXPECT_FALSE(peer.client.IsConnected());
    EXPECT_EQ(events.lines, (std::vector<std::string>{"client: Disconnected."}));
}

// --- The receive that waits within itself

TEST(FillInputBuffer, AnExplicitZeroTakesWhatHasArrivedWithoutWaiting)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("ready\n");
        p.NeverAnswer();
    });
    std::this_thread::sleep_for(100ms); // the bytes wait in the socket
    // Taken as no limit or as the ten-minute ReadTimeout, a 0 would wait into the test
    // runner's limit, a failure.
    peer.client.ReadTimeout = 600000;
    // The six bytes of "ready\n" are taken from the socket. After that nothing is left, and the
    // last argument decides the outcome: false gives -1, true raises. Neither touches the queue,
    // so the line can still be read with a time-out of 0.
    EXPECT_EQ(peer.client.FillInputBuffer(true, 0, false), 6);
    EXPECT_EQ(peer.client.FillInputBuffer(true, 0, false), -1);
    EXPECT_THROW(peer.client.FillInputBuffer(true, 0, true), EIdReadTimeout);
    EXPECT_EQ(peer.client.ReadTextLine("\n", 0), "ready");
    EXPECT_TRUE(peer.client.IsConnected());
}

// Each wait keeps its own limit on one connection, whatever the wait before it had.
TEST(ReadTextLine, EachWaitKeepsItsOwnTimeOutOnOneConnection)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Pause(400ms);
        p.Send("a\n");
        p.Pause(400ms);
        p.Send("b\n");
        p.NeverAnswer();
    });
    TIdTCPClient& client = peer.client;
    // "a" comes after about 400 ms and "b" after about 800 ms. The reads end at roughly 100 ms
    // (time-out), 400 ms ("a"), 500 ms (time-out), 550 ms (ReadTimeout) and 800 ms ("b"), so a
    // limit carried over from the read before would change a result.
    long long ms = ElapsedMs([&] { EXPECT_EQ(client.ReadTextLine("\n", 100), ""); });
    EXPECT_TRUE(client.LastLineTimedOut);
    EXPECT_GE(ms, 95);
    // No limit after a limit: waits for "a".
    EXPECT_EQ(client.ReadTextLine("\n", TimeoutInfinite), "a");
    // A limit after no limit: times out before "b" comes.
    ms = ElapsedMs([&] { EXPECT_EQ(client.ReadTextLine("\n", 100), ""); });
    EXPECT_TRUE(client.LastLineTimedOut);
    EXPECT_GE(ms, 95);
    // The default (ReadTimeout) raises after its own limit, and a longer one gets "b".
    client.ReadTimeout = 50;
    EXPECT_THROW(client.ReadTextLine(), EIdReadTimeout);
    EXPECT_EQ(client.ReadTextLine("\n", 5000), "b");
}

TEST(FillInputBuffer, TheQueueKeepsItsBlockFromOneReceiveToTheNext)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        p.Send("first\n");
        p.Pause(20ms);
        p.Send("second\n");
    });
    EXPECT_EQ(peer.client.ReadTextLine(), "first");
    // Taken when the first line has been read and the queue is empty. The same address after the
    // next line shows that the emptied queue kept its memory instead of freeing it and allocating
    // again.
    const char* block = peer.client.InputQueue().Memory();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(peer.client.ReadTextLine(), "second");
    EXPECT_EQ(peer.client.InputQueue().Memory(), block);
}

// --- Receives after a full block
// A receive that fills its block takes the next one without waiting first, when the bytes
// are there already; when they are not, it must still wait (within ReadTimeout) as before.

TEST(ReceiveAfterAFullBlock, WaitsWhenNothingMoreHasArrived)
{
    for (const std::chrono::milliseconds gap : {0ms, 300ms}) {
        SCOPED_TRACE(gap.count());
        const std::string body = Pattern(kBodyBlock * 2 + 100);
        ConnectedClient peer([&](ScriptedPeer& p) {
            p.Send(body.substr(0, kBodyBlock * 2));
            // A gap of 0 stands for a rest that comes too late: the script waits 3 s while the
            // read gives up after 150 ms. With the gap of 300 ms the rest arrives within the 2000
            // ms limit and the read completes.
            p.Pause(gap == 0ms ? 3s : gap);
            p.Send(body.substr(kBodyBlock * 2));
        });
        peer.client.ReadTimeout = gap == 0ms ? 150 : 2000;
        TMemoryStream stream;
        const long long ms = ElapsedMs([&] {
            if (gap == 0ms) {
                EXPECT_THROW(peer.client.ReadToStream(&stream, body.size(), false), EIdReadTimeout);
            } else {
                peer.client.ReadToStream(&stream, body.size(), false);
            }
        });
        if (gap == 0ms) {
            // both full blocks, then the time-out
            EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(kBodyBlock * 2));
            EXPECT_GE(ms, 140);
            EXPECT_LT(ms, 2000);
        } else {
            EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), stream.Size()), body);
            // At least 250 ms of the 300 ms gap must show up in the time, which proves that the
            // read waited for the last 100 bytes.
            EXPECT_GE(ms, 250);
        }
    }
}

TEST(ReceiveAfterAFullBlock, TheCloseAfterAFullBlockIsNoticed)
{
    // The body is exactly one receive block of 32768 bytes, so no short receive hints at the end,
    // and the close has to be found by a receive of its own.
    const std::string body = Pattern(32768);
    ConnectedClient peer([&](ScriptedPeer& p) {
        p.Send(body);
        p.Close();
    });
    TMemoryStream stream;
    peer.client.ReadToStream(&stream, -1, true);
    EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), stream.Size()), body);
    EXPECT_FALSE(peer.client.IsConnected());
}

TEST(ReceiveAfterAFullBlock, WithAHookEveryReceiveWaitsAndRunsIt)
{
    const std::string body = Pattern(kBodyBlock * 4);
    ConnectedClient peer([&](ScriptedPeer& p) {
        p.Send(body);
        p.Pause(3s);
    });
    std::this_thread::sleep_for(50ms); // the whole body waits in the socket
    TCountingHook hook;
    // With this off, the hook is run even though the data is already there and no wait becomes
    // idle.
    hook.OnlyWhenIdle = false;
    TMemoryStream stream;
    peer.client.ReadToStream(&stream, body.size(), false);
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(body.size()));
    // One receive asks for one block at most, so four blocks need four receives or more. Taking
    // the next block without a wait, as is done when no hook is installed, would leave the count
    // lower.
    EXPECT_GE(hook.calls, 4);
}

// --- Receive results, filters

TEST(FillInputBuffer, FiltersTheTopBitWhenAsked)
{
    ConnectedClient peer([](ScriptedPeer& p) { p.Send("\xC1\x42\n"); });
    peer.client.ASCIIFilter = true;
    // Clearing the top bit turns 0xC1 into 0x41, which is "A"; 0x42 has no top bit set and stays
    // "B".
    EXPECT_EQ(peer.client.ReadTextLine(), "AB");
}

TEST(FillInputBuffer, WaitsAgainWhenTheInterceptSwallowsABlock)
{
    TLoggingIOHandler handler;
    handler.Feed("swallowed");
    handler.Feed("kept");
    TIdConnectionIntercept intercept;
    // Empties the first block altogether. The call must not return 0 for it, the result that also
    // stands for a closed connection, so it receives again and gives the 4 bytes of "kept".
    intercept.OnReceive = [](TIdConnectionIntercept*, TStream* stream) {
        if (static_cast<TMemoryStream*>(stream)->DataString() == "swallowed") {
            stream->SetSize(0);
        }
    };
    TIdTCPConnection connection;
    connection.SetIOHandler(&handler);
    connection.SetIntercept(&intercept);
    EXPECT_EQ(connection.FillInputBuffer(true, TimeoutDefault, true), 4);
    // Bytes already consumed can still stand at the front of the queue's memory, so they are cut
    // off before the comparison.
    EXPECT_EQ(connection.InputQueue().DataString().substr(connection.InputQueue().ConsumedCount()),
              "kept");
    connection.SetIOHandler(nullptr);
}

TEST(FillInputBuffer, SocketErrorsOfTheReceive)
{
    struct Case
    {
        std::string name;
        int error;
        std::string queued;
        bool raises;
        bool stillOpen;
    };
    // The abort finds an empty queue and raises. The shutdown finds "left" queued and gives 0, so
    // the caller can still read those bytes. Both leave the handler closed. The reset raises in
    // spite of the queued bytes and leaves the handler connected. The queue itself is the same
    // afterwards in all three.
    const std::vector<Case> cases = {
        {"aborted, nothing queued", WSAECONNABORTED, "", true, false},
        {"shut down, bytes queued", WSAESHUTDOWN, "left", false, false},
        {"reset", WSAECONNRESET, "left", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggingIOHandler handler;
        handler.FeedError(c.error);
        TIdTCPConnection connection;
        connection.SetIOHandler(&handler);
        connection.InputQueue().WriteString(c.queued);
        if (c.raises) {
            try {
                connection.FillInputBuffer(true, TimeoutDefault, true);
                ADD_FAILURE() << "no exception";
            } catch (const EIdSocketError& e) {
                EXPECT_EQ(e.SocketErrorCode, c.error);
            }
        } else {
            EXPECT_EQ(connection.FillInputBuffer(true, TimeoutDefault, true), 0);
        }
        EXPECT_EQ(handler.Connected, c.stillOpen);
        EXPECT_EQ(connection.InputQueue().Size(), static_cast<std::int64_t>(c.queued.size()));
        connection.SetIOHandler(nullptr);
    }
}

TEST(FillInputBuffer, WithoutHandlerRaisesOnlyWhenAsked)
{
    TIdTCPConnection connection;
    EXPECT_EQ(connection.FillInputBuffer(false, 0, false), 0);
    try {
        connection.FillInputBuffer(true, 0, false);
        FAIL() << "no exception";
    } catch (const EIdNotConnected& e) {
        EXPECT_STREQ(e.what(), "Not Connected");
    }
}

TEST(FillInputBuffer, PeerResetRaisesAndLeavesTheSocketOpen)
{
    // The peer resets only once the client has sent a byte: a reset racing the connect
    // itself would fail the connect instead of the reads.
    ConnectedClient peer([](ScriptedPeer& p) {
        p.ReadBytes(1);
        p.Send("x");
        p.Reset();
    });
    peer.client.WriteBytes("!", 1);
    try {
        // The "x" may be received before the reset is noticed, so the number of reads until the
        // failure is not fixed and three are allowed. None of them can return a line, since no LF
        // is ever sent.
        for (int i = 0; i < 3; ++i) {
            peer.client.ReadTextLine();
        }
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, WSAECONNRESET);
    }
    EXPECT_TRUE(peer.client.IOHandler()->HandlerConnected());
}

// --- Numeric replies

TEST(NumericReply, CollectsAMultiLineReplyAndChecksItsCode)
{
    ConnectedClient peer([](ScriptedPeer& p) {
        if (p.ReadBytes(6) == "NOOP\r\n") {
            // A hyphen behind the code says that more lines follow; a space marks the last line of
            // the reply.
            p.Send("250-first\r\n250 last\r\n");
        }
        // Sent without waiting for another command, so it is the reply ReadCheckedReply finds
        // next. It spans three lines to show how they are joined in the exception.
        p.Send("550-no\r\n550-such\r\n550 file\r\n");
    });
    EXPECT_EQ(peer.client.SendCommand("NOOP", {250}), 250);
    EXPECT_EQ(peer.client.LastReply().TextCode(), "250");
    ASSERT_EQ(peer.client.LastReply().Text.Count(), 2);
    EXPECT_EQ(peer.client.LastReply().Text[0], "first");
    EXPECT_EQ(peer.client.LastReply().Text[1], "last");

    try {
        peer.client.ReadCheckedReply({200, 250});
        FAIL() << "no exception";
    } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyCode, 550);
        // The message holds the text lines without their codes, each ended by CR LF.
        EXPECT_STREQ(e.what(), "no\r\nsuch\r\nfile\r\n");
    }
    // An empty list of expected codes lets even 550 pass and returns it.
    EXPECT_EQ(peer.client.CheckReplyCode(550, {}), 550);
    // The function passed in decides which exception type is thrown, so a caller can have a reply
    // error raised as its own type.
    EXPECT_THROW(peer.client.RaiseReplyError(&RaiseExceptionOf<EIdSocksError>), EIdSocksError);
}

} // namespace
} // namespace hostrix
