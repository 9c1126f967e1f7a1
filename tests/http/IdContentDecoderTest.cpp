// Coded reply bodies: the zlib decoders on their own, then the client with hoDecompress
// against the scripted loopback server (framings, work events, broken streams, bombs).
#include "http/IdContentDecoder.h"

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace hostrix {
namespace {

using test::ScriptedPeer;
using test::ScriptedServer;
using namespace std::chrono_literals;

// Compress turns this choice into zlib's window-bits argument. The deflate data is the same kind
// in each case; only the header and trailer around it differ. Both wrZlib and wrRaw travel under
// the coding name "deflate" in the tests below.
enum Wrapper
{
    wrGzip,
    wrZlib,
    wrRaw
};

// `AText` compressed by zlib itself in the given wrapper.
std::string Compress(const std::string& AText, Wrapper AWrapper)
{
    // zlib takes the container format from the window bits. With MAX_WBITS at 15 this gives 31 for
    // a gzip header and trailer, 15 for the zlib format, and -15 for bare deflate data without any
    // wrapper.
    const int bits = AWrapper == wrGzip   ? 16 + MAX_WBITS
                     : AWrapper == wrZlib ? MAX_WBITS
                                          : -MAX_WBITS;
    z_stream z{};
    // EXPECT is used because ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is an upper limit for compressing the whole input in one call, so the single
    // Z_FINISH below can reach Z_STREAM_END. It needs the initialised stream, hence its place
    // after deflateInit2.
    std::string out(deflateBound(&z, AText.size()) + 64, '\0');
    // The cast only satisfies zlib's non-const pointer type; deflate reads the input and does not
    // change it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = static_cast<uInt>(AText.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A text that compresses, but not to nothing: lines with counters.
std::string SampleText(int ALines = 2000)
{
    std::string text;
    // The product stays within int up to i = 271181; the default of 2000 lines ends at 1999 * 7919
    // = 15830081.
    for (int i = 0; i < ALines; ++i) {
        text +=
            "line " + std::to_string(i) + " of the sample body, " + std::to_string(i * 7919) + "\n";
    }
    return text;
}

// Drops what is written and counts it.
class TCountingStream : public TStream
{
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        // Reporting the full count makes each write look complete, while no byte is kept. Memory
        // measured around a transfer therefore does not include the body.
        written += count;
        return count;
    }
    // Position and size are the same number here, so the arguments make no difference to the
    // result.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return written; }
    void SetSize(std::int64_t) override {}

    std::int64_t written = 0;
};

// Resident memory of this process in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The six characters of "VmRSS:" are skipped; stol then passes over the blanks and
            // stops at the unit, so "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    // Reached when no line matches, which includes the case that the file could not be opened.
    return -1;
}

// Runs AWire through a decoder in pieces of APiece bytes and returns what arrived in the sink.
// APiece must be greater than zero or the loop does not advance. Exceptions from the decoder pass
// through to the caller, which the refusal tests rely on.
std::string Decode(TIdContentCoding ACoding, const std::string& AWire, std::size_t APiece,
                   std::int64_t AMax = DefaultMaxDecodedBodySize)
{
    TStringStream sink;
    TIdDecodingStream decoder(ACoding, &sink, AMax);
    for (std::size_t at = 0; at < AWire.size(); at += APiece) {
        // substr clips the last piece: 2500 bytes in pieces of 1000 are written as 1000, 1000 and
        // 500.
        const std::string piece = AWire.substr(at, APiece);
        decoder.Write(piece.data(), static_cast<std::int64_t>(piece.size()));
    }
    // The pieces carry no mark for the last one, so this call is what tells the decoder that the
    // input is over. For an empty AWire it is the only call made.
    decoder.Finish();
    return sink.DataString();
}

TEST(ContentCodings, TakesKnownCodingsInOrderAndRefusesOthers)
{
    struct Case
    {
        const char* value;
        bool decodable;
        std::vector<TIdContentCoding> codings;
    } cases[] = {
        {"gzip", true, {ccGzip}},
        {"X-GZIP", true, {ccGzip}},
        {"Deflate", true, {ccDeflate}},
        {"identity", true, {}},
        {"", true, {}},
        {"deflate, gzip", true, {ccDeflate, ccGzip}},
        {" gzip ,identity", true, {ccGzip}},
        {"br", false, {}},
        {"gzip, br", false, {}},
        {"compress", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The vector starts with three entries so that the comparison fails if the function
        // appends to its output instead of replacing it. A refused value must leave it empty too:
        // "gzip, br" yields no codings, not just ccGzip.
        std::vector<TIdContentCoding> codings{ccGzip, ccGzip, ccGzip};
        EXPECT_EQ(DecodableContentCodings(c.value, codings), c.decodable);
        EXPECT_EQ(codings, c.codings);
    }
}

TEST(DecodingStream, DecodesEveryFormWhateverPiecesTheBytesComeIn)
{
    const std::string text = SampleText();
    const std::string second = "and a second member\n";
    struct Case
    {
        const char* name;
        TIdContentCoding coding;
        std::string wire;
        std::string expected;
    } cases[] = {
        {"gzip", ccGzip, Compress(text, wrGzip), text},
        {"deflate in the zlib format", ccDeflate, Compress(text, wrZlib), text},
        {"raw deflate", ccDeflate, Compress(text, wrRaw), text},
        {"two gzip members", ccGzip, Compress(text, wrGzip) + Compress(second, wrGzip),
         text + second},
        {"gzip and trailing bytes", ccGzip, Compress(text, wrGzip) + "\0\0junk", text},
        {"empty gzip stream", ccGzip, Compress("", wrGzip), ""},
        {"no bytes at all", ccDeflate, "", ""},
    };
    for (const Case& c : cases) {
        // One-byte pieces split headers, data and trailers at every possible place. The last size
        // is one more than the input, which gives a single write and stays above zero for the
        // empty input.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000},
                                  c.wire.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(Decode(c.coding, c.wire, piece), c.expected);
        }
    }
}

TEST(DecodingStream, RefusesCorruptAndTruncatedStreams)
{
    const std::string gzip = Compress(SampleText(), wrGzip);
    std::string corrupt = gzip;
    // The range begins behind the fixed ten-byte gzip header, so the header stays valid and the
    // damage lies in the compressed data. XOR with a nonzero value changes each byte it touches.
    for (std::size_t i = 20; i < 60; ++i) {
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    }
    std::string badCheck = gzip;
    // A gzip trailer has eight bytes, four of CRC-32 and then four of length. Size minus 6 is thus
    // the third CRC byte, and one flipped bit leaves the data itself decodable.
    badCheck[badCheck.size() - 6] ^= 1; // in the CRC-32 of the trailer
    struct Case
    {
        const char* name;
        TIdContentCoding coding;
        std::string wire;
        // Compared as a prefix, so a case can leave out the detail that follows the colon.
        const char* message;
    } cases[] = {
        {"corrupt gzip data", ccGzip, corrupt, "The gzip body does not decode: "},
        {"gzip with a wrong check value", ccGzip, badCheck,
         "The gzip body does not decode: incorrect data check"},
        {"not gzip at all", ccGzip, "plain text", "The gzip body does not decode: "},
        {"gzip cut short", ccGzip, gzip.substr(0, gzip.size() / 2),
         "The gzip body ends before its compressed stream does"},
        {"gzip without its trailer", ccGzip, gzip.substr(0, gzip.size() - 4),
         "The gzip body ends before its compressed stream does"},
        {"deflate cut short", ccDeflate, Compress(SampleText(), wrZlib).substr(0, 100),
         "The deflate body ends before its compressed stream does"},
        {"deflate of one byte", ccDeflate, "x",
         "The deflate body ends before its compressed stream does"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Decode(c.coding, c.wire, 512);
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPDecodedSizeExceeded&) {
            // This handler stands before the general one so that a size refusal is reported as
            // such and not compared with the expected message.
            ADD_FAILURE() << "taken for a bomb";
        } catch (const EIdHTTPDecodeError& e) {
            // rfind with position 0 can only match at the start, so a result of 0 means that the
            // message begins with the expected text.
            EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
        }
    }
}

TEST(DecodingStream, StopsAtTheBoundWithoutWritingBeyondIt)
{
    // 1048576 bytes, more than ten times the bound of 100000 given to the decoder below.
    const std::string zeros(1 << 20, '\0');
    TStringStream sink;
    TIdDecodingStream decoder(ccDeflate, &sink, 100000);
    const std::string wire = Compress(zeros, wrZlib);
    // The refusal has to come from Write itself; Finish is not called on this decoder.
    EXPECT_THROW(decoder.Write(wire.data(), static_cast<std::int64_t>(wire.size())),
                 EIdHTTPDecodedSizeExceeded);
    EXPECT_LE(sink.Size(), 100000);
    // Exactly the bound is allowed.
    EXPECT_EQ(Decode(ccGzip, Compress(zeros, wrGzip), 4096, 1 << 20), zeros);
}

// --- The client

// Answers each request of a connection with the next of `replies`; the connection stays open
// after the last one.
ScriptedServer::Script ReplyingInTurn(std::vector<std::string> replies)
{
    // The replies are captured by value because the script runs after the parameter of this
    // function is gone.
    return [replies](ScriptedPeer& peer) {
        for (const std::string& reply : replies) {
            // An empty head ends the script, and the replies still left are not sent.
            if (peer.ReadRequestHead().empty()) {
                return;
            }
            peer.SendInFragments(reply, {1500}, 1ms);
        }
    };
}

std::string Chunked(const std::string& ABody)
{
    std::string out;
    // An empty body skips the loop and becomes just the closing zero chunk.
    for (std::size_t at = 0; at < ABody.size(); at += 1000) {
        const std::string piece = ABody.substr(at, 1000);
        char size[16];
        // Chunk sizes are hexadecimal: a full piece of 1000 bytes is announced as "3e8". That also
        // keeps the text far below the 16 bytes of the buffer.
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Plain and uncoded on purpose of the check that uses it: bytes left unread from the reply before
// would be taken for the start of this one, and "ok" would not come out.
const std::string kNextReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(HTTPDecompress, OffByDefaultSendsAndDeliversExactlyWhatCame)
{
    const std::string gzip = Compress(SampleText(), wrGzip);
    ScriptedServer server(
        ReplyingInTurn({"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(gzip.size()) + "\r\n\r\n" + gzip}));
    TIdHTTP http;
    http.ReadTimeout = 5000;
    EXPECT_FALSE(http.HTTPOptions.Contains(hoDecompress));
    // 1073741824 bytes, or 1 GiB. The bomb test runs against this default as well.
    EXPECT_EQ(http.MaxDecodedBodySize, std::int64_t{1} << 30);
    TStringStream body;
    http.PerformRequest(hmGet, server.Url(), nullptr, &body);
    // Without the option the caller gets the compressed bytes, although the reply names a coding.
    EXPECT_EQ(body.DataString(), gzip);
    EXPECT_EQ(server.Received().find("Accept-Encoding"), std::string::npos) << server.Received();
}

// Every framing carries a coded body; the connection stays in step for the next reply, the
// work events count decoded bytes in one transfer, and Content-Encoding stays readable.
TEST(HTTPDecompress, DecodesCountedChunkedAndCloseDelimitedBodies)
{
    const std::string text = SampleText();
    struct Case
    {
        const char* name;
        const char* coding;
        Wrapper wrapper;
        const char* framing; // "counted", "chunked" or "close"
    } cases[] = {
        {"counted gzip", "gzip", wrGzip, "counted"},
        {"chunked gzip", "gzip", wrGzip, "chunked"},
        {"close-delimited gzip", "gzip", wrGzip, "close"},
        {"counted x-gzip", "x-gzip", wrGzip, "counted"},
        {"chunked deflate", "deflate", wrZlib, "chunked"},
        {"counted raw deflate", "deflate", wrRaw, "counted"},
        {"close-delimited raw deflate", "deflate", wrRaw, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = Compress(text, c.wrapper);
        const std::string framing = c.framing;
        std::string reply =
            std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding + "\r\n";
        if (framing == "counted") {
            reply += "Content-Length: " + std::to_string(wire.size()) + "\r\n\r\n" + wire;
        } else if (framing == "chunked") {
            reply += "Transfer-Encoding: chunked\r\n\r\n" + Chunked(wire);
        } else {
            reply += "Connection: close\r\n\r\n" + wire;
        }
        // Capturing by reference works because the strings are declared before the server in the
        // same iteration, so they are destroyed after it.
        ScriptedServer server([&](ScriptedPeer& peer) {
            if (framing == "close") {
                ReplyingInTurn({reply})(peer);
                // This reply has no length and no chunks, so the close is what marks the end of
                // its body.
                peer.Close();
            } else {
                ReplyingInTurn({reply, kNextReply})(peer);
            }
        });
        TIdHTTP http;
        http.ReadTimeout = 5000;
        http.HTTPOptions.Include(hoDecompress);
        std::vector<std::int32_t> begins;
        std::int32_t lastCount = 0;
        int ends = 0;
        http.OnWorkBegin = [&](TIdComponent*, TWorkMode mode, std::int32_t max) {
            if (mode == wmRead) {
                // Only wmRead is recorded, which keeps events for sending the request out of the
                // counts.
                begins.push_back(max);
            }
        };
        http.OnWork = [&](TIdComponent*, TWorkMode mode, std::int32_t count) {
            if (mode == wmRead) {
                lastCount = count;
            }
        };
        http.OnWorkEnd = [&](TIdComponent*, TWorkMode mode) { ends += mode == wmRead ? 1 : 0; };
        TStringStream body;
        http.PerformRequest(hmGet, server.Url(), nullptr, &body);
        EXPECT_EQ(body.DataString(), text);
        EXPECT_EQ(http.LastResponse().ContentEncoding, c.coding);
        // One begin event with a maximum of 0 is expected even for the counted framing.
        // Content-Length gives the compressed size there, which is no maximum for a count of
        // decoded bytes.
        EXPECT_EQ(begins, std::vector<std::int32_t>{0});
        // The last count equals the whole text, so the counts are running totals and not the sizes
        // of single steps.
        EXPECT_EQ(lastCount, static_cast<std::int32_t>(text.size()));
        EXPECT_EQ(ends, 1);
        EXPECT_NE(server.Received().find("\r\nAccept-Encoding: gzip, deflate\r\n"),
                  std::string::npos);
        if (framing != "close") {
            TStringStream next;
            http.PerformRequest(hmGet, server.Url(), nullptr, &next);
            EXPECT_EQ(next.DataString(), "ok");
            // A single connection for both requests shows that the client consumed the coded body
            // exactly to its end and reused the connection.
            EXPECT_EQ(server.ConnectionCount(), 1);
        }
    }
}

TEST(HTTPDecompress, LeavesBodiesAloneThatItCannotOrNeedNotDecode)
{
    const std::string gzip = Compress("hello", wrGzip);
    // The replies are matched to requests by position alone, so their order must follow the five
    // calls below. A reply added or removed here shifts all those after it.
    ScriptedServer server(ReplyingInTurn({
        // A reply to HEAD has no body, whatever its fields say.
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1234\r\n\r\n",
        // A coding that is not decoded here comes as it is, also as a second line.
        "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 4\r\n\r\nabcd",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: br\r\n"
        "Content-Length: 4\r\n\r\nefgh",
        // A range of a coded body does not decode on its own.
        "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\nContent-Range: bytes "
        "0-3/99\r\nContent-Length: 4\r\n\r\n" +
            gzip.substr(0, 4),
        // The caller's own Accept-Encoding value is sent in place of the default.
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
            std::to_string(gzip.size()) + "\r\n\r\n" + gzip,
    }));
    TIdHTTP http;
    http.ReadTimeout = 5000;
    http.HTTPOptions.Include(hoDecompress);
    // The reply announces 1234 bytes that are never sent. A client that waited for them would
    // swallow the replies that follow.
    http.SendHeadRequest(server.Url());
    TStringStream raw;
    http.PerformRequest(hmGet, server.Url(), nullptr, &raw);
    EXPECT_EQ(raw.DataString(), "abcd");
    TStringStream listed;
    http.PerformRequest(hmGet, server.Url(), nullptr, &listed);
    EXPECT_EQ(listed.DataString(), "efgh");
    TStringStream range;
    http.PerformRequest(hmGet, server.Url(), nullptr, &range);
    EXPECT_EQ(range.DataString(), gzip.substr(0, 4));
    // The value is set on the client's request object, so it is placed after the requests that
    // should go out with the default.
    http.Request().AcceptEncoding = "gzip";
    TStringStream decoded;
    http.PerformRequest(hmGet, server.Url(), nullptr, &decoded);
    EXPECT_EQ(decoded.DataString(), "hello");
    const std::string received = server.Received();
    // The line end directly after "gzip" keeps the default value "gzip, deflate" from matching.
    EXPECT_NE(received.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << received;
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(HTTPDecompress, BrokenStreamsRaiseAndCloseTheConnection)
{
    const std::string gzip = Compress(SampleText(), wrGzip);
    std::string corrupt = gzip;
    // Bytes 30 to 79 lie behind the gzip header, and inverting them changes every one.
    for (std::size_t i = 30; i < 80; ++i) {
        corrupt[i] = static_cast<char>(~corrupt[i]);
    }
    // Ten bytes take away the eight-byte trailer and the last two bytes of compressed data.
    // Content-Length is computed from the shortened body, so the HTTP framing is complete and only
    // the decoder can notice the loss.
    const std::string truncated = gzip.substr(0, gzip.size() - 10);
    struct Case
    {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"truncated", truncated, "The gzip body ends before its compressed stream does"},
        {"corrupt", corrupt, "The gzip body does not decode: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            ReplyingInTurn({"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                            "Content-Length: " +
                                std::to_string(c.body.size()) + "\r\n\r\n" + c.body,
                            kNextReply}));
        TIdHTTP http;
        http.ReadTimeout = 5000;
        http.HTTPOptions.Include(hoDecompress);
        TStringStream body;
        try {
            http.PerformRequest(hmGet, server.Url(), nullptr, &body);
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPDecodeError& e) {
            EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
        }
        // The connection has to be closed even in the truncated case, where the body was complete
        // by its Content-Length.
        EXPECT_FALSE(http.IsConnected());
    }
}

// A peer that sends a deflate stream of 10 GiB of zero bytes, made on the fly from one
// repeated block (a full flush makes every block after the first the same bytes), as a
// chunked body.
class ZeroBomb
{
public:
    // 10240 blocks of 1 MiB make 10 GiB.
    static constexpr int kBlocks = 10 * 1024; // of 1 MiB each

    explicit ZeroBomb(const char* ACoding) : coding_(ACoding)
    {
        z_stream z{};
        const int bits = coding_ == "gzip" ? 16 + MAX_WBITS : MAX_WBITS;
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const std::string zeros(1 << 20, '\0');
        // The first block also carries the stream header. The second is the one that gets
        // repeated, and the third exists only to confirm that further blocks equal it.
        std::string blocks[3];
        for (std::string& block : blocks) {
            block.resize(deflateBound(&z, zeros.size()) + 64);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z.avail_in = static_cast<uInt>(zeros.size());
            z.next_out = reinterpret_cast<Bytef*>(block.data());
            z.avail_out = static_cast<uInt>(block.size());
            // A full flush ends on a byte boundary and resets the compressor's history, so no
            // block refers back to an earlier one. Without that the blocks could not be repeated.
            // The result is Z_OK and not Z_STREAM_END because the stream is not finished.
            EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
            // avail_out is the unused rest of the buffer, so the subtraction leaves the bytes of
            // this block.
            block.resize(block.size() - z.avail_out);
        }
        deflateEnd(&z);
        EXPECT_EQ(blocks[1], blocks[2]);
        first_ = blocks[0];
        repeated_ = blocks[1];
    }

    ScriptedServer::Script Script()
    {
        // The script uses this object's blocks while it runs, so the ZeroBomb must outlive the
        // server that holds the script. The test below declares them in that order.
        return [this](ScriptedPeer& peer) {
            if (peer.ReadRequestHead().empty()) {
                return;
            }
            peer.Send("HTTP/1.1 200 OK\r\nContent-Encoding: " + coding_ +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < kBlocks; ++i) {
                const std::string& block = i == 0 ? first_ : repeated_;
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", block.size());
                // A failed send ends the script, so the server does not go on through thousands of
                // blocks for a client that has closed.
                if (!peer.Send(size + block + "\r\n")) {
                    return;
                }
            }
            // Ends the chunked framing only. The compressed data has no final block or trailer,
            // and this point is reached only if every block could be sent.
            peer.Send("0\r\n\r\n");
        };
    }

    // Compressed bytes of the whole stream.
    std::int64_t WholeSize() const
    {
        // Chunk sizes and line ends are not included: one first block plus 10239 repeated ones.
        return static_cast<std::int64_t>(first_.size()) +
               static_cast<std::int64_t>(repeated_.size()) * (kBlocks - 1);
    }

private:
    std::string coding_;
    std::string first_;
    std::string repeated_;
};

TEST(HTTPDecompress, BombIsRefusedAtTheBound)
{
    struct Case
    {
        const char* name;
        const char* coding;
        std::int64_t bound; // 0: the default
    } cases[] = {
        {"deflate, bound of 4 MiB", "deflate", 4 << 20},
        {"gzip, bound of 4 MiB", "gzip", 4 << 20},
        {"deflate, the default bound", "deflate", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeroBomb bomb(c.coding);
        ScriptedServer server(bomb.Script());
        TIdHTTP http;
        http.ReadTimeout = 15000;
        http.HTTPOptions.Include(hoDecompress);
        if (c.bound > 0) {
            http.MaxDecodedBodySize = c.bound;
        }
        // Read back from the client, so the checks below work the same for a bound set here and
        // for the default.
        const std::int64_t bound = http.MaxDecodedBodySize;
        std::int32_t lastCount = 0;
        http.OnWork = [&](TIdComponent*, TWorkMode, std::int32_t count) { lastCount = count; };
        // The bytes that the client took off the wire.
        std::int64_t wire = 0;
        TIdConnectionIntercept counter;
        counter.OnReceive = [&](TIdConnectionIntercept*, TStream* AStream) {
            // Adds up compressed bytes together with the reply head and chunk framing, as they
            // come in before decoding.
            wire += AStream->Size();
        };
        http.SetIntercept(&counter);
        TCountingStream sink;
        // Taken just before the request, so that the difference afterwards covers the transfer
        // alone. The sink keeps no data that could add to it.
        const long before = ResidentKiB();
        try {
            http.PerformRequest(hmGet, server.Url(), nullptr, &sink);
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPDecodedSizeExceeded& e) {
            EXPECT_EQ(e.Message(),
                      "The decoded body exceeds the limit of " + std::to_string(bound) + " bytes");
        }
        const long grown = ResidentKiB() - before;
        EXPECT_LE(sink.written, bound);
        // Decoding must run close to the bound before it stops. With 4 MiB, or 4194304 bytes, the
        // sink must have received more than 3145728 and at most 4194304.
        EXPECT_GT(sink.written, bound - (1 << 20));
        // The cast is lossless here, since even the default bound of 1073741824 fits into 32 bits.
        EXPECT_EQ(lastCount, static_cast<std::int32_t>(sink.written));
        // The case with the default bound decodes about 1 GiB, so holding the body in memory would
        // go far past these 32 MiB.
        EXPECT_LT(grown, 32 * 1024) << "resident memory grew by " << grown << " KiB";
        EXPECT_FALSE(http.IsConnected());
        // Coding and bound are part of the key because the three cases share one test, and a
        // repeated key would replace the earlier value.
        RecordProperty(std::string("wire_bytes_") + c.coding + "_" + std::to_string(bound),
                       std::to_string(wire));
        RecordProperty(std::string("rss_growth_kib_") + c.coding + "_" + std::to_string(bound),
                       std::to_string(grown));
        // The client stopped after a small part of the stream.
        EXPECT_LT(wire, bomb.WholeSize() / 5);
        // The counter is declared after the client and so is destroyed before it. Detaching it
        // here keeps the client from holding a pointer to a dead object.
        http.SetIntercept(nullptr);
    }
}

} // namespace
} // namespace hostrix
