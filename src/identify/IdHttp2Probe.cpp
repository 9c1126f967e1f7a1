// The HTTP/2 probes and the reading of the server's frames.
#include "identify/IdHttp2Probe.h"

#include "ssl/IdSSLOpenSSL.h"

#include <memory>
#include <nghttp2/nghttp2.h>

namespace hostrix {

namespace {

constexpr const char* Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum : unsigned
{
    ftHeaders = 1,
    ftRstStream = 3,
    ftSettings = 4,
    ftPing = 6,
    ftGoAway = 7,
    ftWindowUpdate = 8,
    ftContinuation = 9
};
constexpr unsigned FlagEndStream = 0x1;
constexpr unsigned FlagEndHeaders = 0x4;
constexpr unsigned FlagAck = 0x1;

std::string Frame(unsigned AType, unsigned AFlags, unsigned AStream, const std::string& APayload)
{
    std::string out;
    const std::size_t n = APayload.size();
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(AType);
    out += static_cast<char>(AFlags);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((AStream >> shift) & 0xff);
    }
    return out + APayload;
}

// A literal without indexing of a static-table name (RFC 7541 section 6.2.2), no Huffman.
std::string LiteralField(unsigned ANameIndex, const std::string& AValue)
{
    std::string out(1, static_cast<char>(ANameIndex));
    out += static_cast<char>(std::min<std::size_t>(AValue.size(), 126));
    return out + AValue.substr(0, 126);
}

// HEAD / over https: :method (2) literal, :scheme https (7) and :path / (4) indexed,
// :authority (1) literal.
std::string HeadBlock()
{
    return LiteralField(2, "HEAD") + "\x87\x84" + LiteralField(1, "@AUTHORITY@");
}

const std::vector<TIdHttp2Probe> http2Probes = {
    {"h2-head", Frame(ftHeaders, FlagEndStream | FlagEndHeaders, 1, HeadBlock()), true},
    // RFC 9113 section 6.7: a PING of another length than 8 is a FRAME_SIZE_ERROR.
    {"h2-bad-ping", Frame(ftPing, 0, 0, std::string(7, 'p')), false},
    // Section 5.1.1: a client's stream has an odd number.
    {"h2-even-stream", Frame(ftHeaders, FlagEndStream | FlagEndHeaders, 2, HeadBlock()), false},
};

unsigned FrameByte(const std::string& AText, std::size_t AAt)
{
    return static_cast<unsigned char>(AText[AAt]);
}

unsigned long FrameWord(const std::string& AText, std::size_t AAt)
{
    return static_cast<unsigned long>(FrameByte(AText, AAt)) << 24 |
           FrameByte(AText, AAt + 1) << 16 | FrameByte(AText, AAt + 2) << 8 |
           FrameByte(AText, AAt + 3);
}

// Skips an HPACK integer with an `APrefix`-bit prefix at `AAt` (RFC 7541 section 5.1);
// gives its value, or -1 when the block ends first.
long SkipInteger(const std::string& ABlock, std::size_t& AAt, int APrefix)
{
    const unsigned mask = (1u << APrefix) - 1;
    long value = FrameByte(ABlock, AAt++) & mask;
    if (static_cast<unsigned>(value) < mask) {
        return value;
    }
    for (int shift = 0; AAt < ABlock.size() && shift < 28; shift += 7) {
        const unsigned b = FrameByte(ABlock, AAt++);
        value += static_cast<long>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) {
            return value;
        }
    }
    return -1;
}

// Skips a string literal; gives whether it was Huffman-coded, or false at a cut block.
bool SkipString(const std::string& ABlock, std::size_t& AAt, bool& AOk)
{
    if (AAt >= ABlock.size()) {
        AOk = false;
        return false;
    }
    const bool huffman = (FrameByte(ABlock, AAt) & 0x80) != 0;
    const long length = SkipInteger(ABlock, AAt, 7);
    if (length < 0 || AAt + static_cast<std::size_t>(length) > ABlock.size()) {
        AOk = false;
        return false;
    }
    AAt += static_cast<std::size_t>(length);
    return huffman;
}

// The representation of each field of a header block (see TIdHttp2Facts::Hpack).
std::string Representations(const std::string& ABlock)
{
    std::string out;
    bool ok = true;
    for (std::size_t at = 0; ok && at < ABlock.size();) {
        const unsigned b = FrameByte(ABlock, at);
        if (b & 0x80) {
            out += 'i';
            ok = SkipInteger(ABlock, at, 7) >= 0;
            continue;
        }
        if ((b & 0xe0) == 0x20) {
            out += 'u';
            ok = SkipInteger(ABlock, at, 5) >= 0;
            continue;
        }
        const int prefix = (b & 0x40) ? 6 : 4;
        const char kind = (b & 0x40) ? 'a' : (b & 0x10) ? 'n' : 'w';
        const long index = SkipInteger(ABlock, at, prefix);
        if (index < 0) {
            break;
        }
        if (index == 0) {
            SkipString(ABlock, at, ok);
        }
        const bool huffman = SkipString(ABlock, at, ok);
        out += huffman ? static_cast<char>(kind - 'a' + 'A') : kind;
    }
    return out;
}

struct TInflaterDeleter
{
    void operator()(nghttp2_hd_inflater* AInflater) const { nghttp2_hd_inflate_del(AInflater); }
};

// Decodes a header block with libnghttp2; false when the inflater refuses it.
bool Inflate(const std::string& ABlock, TIdHttp2Facts& AFacts)
{
    nghttp2_hd_inflater* made = nullptr;
    if (nghttp2_hd_inflate_new(&made) != 0) {
        return false;
    }
    std::unique_ptr<nghttp2_hd_inflater, TInflaterDeleter> inflater(made);
    const auto* in = reinterpret_cast<const std::uint8_t*>(ABlock.data());
    std::size_t left = ABlock.size();
    for (;;) {
        nghttp2_nv field;
        int flags = 0;
        const auto used = nghttp2_hd_inflate_hd2(inflater.get(), &field, &flags, in, left, 1);
        if (used < 0) {
            return false;
        }
        in += used;
        left -= static_cast<std::size_t>(used);
        if (flags & NGHTTP2_HD_INFLATE_EMIT) {
            AFacts.HeaderNames.emplace_back(reinterpret_cast<const char*>(field.name),
                                            field.namelen);
            AFacts.HeaderValues.emplace_back(reinterpret_cast<const char*>(field.value),
                                             field.valuelen);
            if (AFacts.HeaderNames.back() == ":status" && AFacts.Status.empty()) {
                AFacts.Status = AFacts.HeaderValues.back();
            }
        }
        if (flags & NGHTTP2_HD_INFLATE_FINAL) {
            nghttp2_hd_inflate_end_headers(inflater.get());
            return true;
        }
        if (left == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0) {
            return true;
        }
    }
}

TIdHttp2Facts ReadHttp2Reply(const std::string& ARaw, bool ADecode);

// Whether the reply came whole: its frames alone tell, without decoding the header block.
bool GoesAway(const std::string& ARaw)
{
    return ReadHttp2Reply(ARaw, false).Complete;
}

} // namespace

const std::vector<TIdHttp2Probe>& Http2Probes()
{
    return http2Probes;
}

std::string Http2ProbeBytes(const TIdHttp2Probe& AProbe, const std::string& AAuthority)
{
    std::string frames = AProbe.Frames;
    const std::string placeholder = "@AUTHORITY@";
    const std::size_t at = frames.find(placeholder);
    if (at != std::string::npos) {
        // The literal's length byte stands before the placeholder (at most 126 bytes).
        const std::string authority = AAuthority.substr(0, 126);
        frames.replace(at, placeholder.size(), authority);
        frames[at - 1] = static_cast<char>(authority.size());
        // The frame's length field: the header block changed size.
        const std::size_t length = HeadBlock().size() - placeholder.size() + authority.size();
        frames[0] = static_cast<char>((length >> 16) & 0xff);
        frames[1] = static_cast<char>((length >> 8) & 0xff);
        frames[2] = static_cast<char>(length & 0xff);
    }
    return std::string(Preface) + Frame(ftSettings, 0, 0, "") + frames;
}

TIdHttp2Facts ParseHttp2Reply(const std::string& ARaw)
{
    return ReadHttp2Reply(ARaw, true);
}

namespace {

TIdHttp2Facts ReadHttp2Reply(const std::string& ARaw, bool ADecode)
{
    TIdHttp2Facts facts;
    bool settingsSeen = false;
    std::string block;
    bool inBlock = false;
    for (std::size_t at = 0; at + 9 <= ARaw.size();) {
        const std::size_t length =
            FrameByte(ARaw, at) << 16 | FrameByte(ARaw, at + 1) << 8 | FrameByte(ARaw, at + 2);
        const unsigned type = FrameByte(ARaw, at + 3);
        const unsigned flags = FrameByte(ARaw, at + 4);
        const unsigned long stream = FrameWord(ARaw, at + 5) & 0x7fffffffUL;
        if (at + 9 + length > ARaw.size()) {
            break;
        }
        const std::string payload = ARaw.substr(at + 9, length);
        at += 9 + length;
        facts.Frames +=
            (facts.Frames.empty() ? "" : ",") + std::to_string(type) + "/" + std::to_string(flags);
        switch (type) {
        case ftSettings:
            if (!settingsSeen && (flags & FlagAck) == 0) {
                settingsSeen = true;
                for (std::size_t s = 0; s + 6 <= payload.size(); s += 6) {
                    facts.Settings.emplace_back(FrameByte(payload, s) << 8 |
                                                    FrameByte(payload, s + 1),
                                                static_cast<unsigned>(FrameWord(payload, s + 2)));
                }
            }
            break;
        case ftWindowUpdate:
            if (stream == 0 && facts.WindowUpdate < 0 && payload.size() == 4) {
                facts.WindowUpdate = static_cast<long>(FrameWord(payload, 0) & 0x7fffffffUL);
            }
            break;
        case ftGoAway:
            if (payload.size() >= 8) {
                facts.GoAwayError = static_cast<long>(FrameWord(payload, 4));
                facts.GoAwayDebug = payload.substr(8);
            }
            facts.Complete = true;
            return facts;
        case ftRstStream:
            if (payload.size() == 4) {
                facts.ResetError = static_cast<long>(FrameWord(payload, 0));
            }
            facts.Complete = true;
            return facts;
        case ftHeaders:
        case ftContinuation:
            if (type == ftHeaders) {
                std::size_t from = 0;
                std::size_t padding = 0;
                if ((flags & 0x8) && !payload.empty()) { // PADDED
                    padding = FrameByte(payload, 0);
                    from = 1;
                }
                if (flags & 0x20) { // PRIORITY
                    from += 5;
                }
                block = from + padding <= payload.size()
                            ? payload.substr(from, payload.size() - from - padding)
                            : std::string();
                inBlock = true;
            } else if (inBlock) {
                block += payload;
            }
            if (inBlock && (flags & FlagEndHeaders)) {
                if (ADecode) {
                    facts.Hpack = Representations(block);
                    facts.BadHeaderBlock = !Inflate(block, facts);
                }
                facts.Complete = true;
                return facts;
            }
            break;
        default:
            break;
        }
    }
    return facts;
}

} // namespace

namespace {

TIdProbeReply RunOneHttp2Probe(const TIdHttp2Probe& AProbe, const std::string& AHost, int APort,
                               int ATimeout, const TIdAddressMap* AAddressMap,
                               const TIdProbeTls& ATls, TIdSSLConnectionInfo* AInfo,
                               std::unique_ptr<TIdSSLSession>* AKeepSession,
                               const std::function<void()>& ABeforeProbe)
{
    TIdProbeTls tls = ATls;
    tls.Alpn = {"h2", "http/1.1"};
    const std::string authority = APort == 443 ? AHost : AHost + ":" + std::to_string(APort);
    const std::string bytes = Http2ProbeBytes(AProbe, authority);
    if (ABeforeProbe) {
        ABeforeProbe();
    }
    return RunRawProbe(
        AProbe.Name, bytes, AHost, APort, ATimeout, AAddressMap, &tls, GoesAway, AInfo,
        [&bytes](const TIdSSLConnectionInfo& AInfo) {
            return AInfo.Alpn == "h2" ? bytes : std::string();
        },
        AKeepSession);
}

} // namespace

TIdProbeReply RunHttp2HeadProbe(const std::string& AHost, int APort, int ATimeout,
                                const TIdAddressMap* AAddressMap, const TIdProbeTls& ATls,
                                TIdSSLConnectionInfo* AInfo,
                                std::unique_ptr<TIdSSLSession>* AKeepSession,
                                const std::function<void()>& ABeforeProbe)
{
    return RunOneHttp2Probe(http2Probes.front(), AHost, APort, ATimeout, AAddressMap, ATls, AInfo,
                            AKeepSession, ABeforeProbe);
}

std::vector<TIdProbeReply> RunHttp2Probes(const std::string& AHost, int APort, int ATimeout,
                                          const TIdAddressMap* AAddressMap, const TIdProbeTls& ATls,
                                          TIdSSLConnectionInfo* AInfo,
                                          std::unique_ptr<TIdSSLSession>* AKeepSession,
                                          const std::function<void()>& ABeforeProbe)
{
    TIdSSLConnectionInfo info;
    std::vector<TIdProbeReply> replies = {RunHttp2HeadProbe(
        AHost, APort, ATimeout, AAddressMap, ATls, &info, AKeepSession, ABeforeProbe)};
    if (AInfo != nullptr) {
        *AInfo = info;
    }
    if (info.Alpn != "h2" || (ATls.VerifyPeer && !info.Verified)) {
        return replies;
    }
    TIdProbeTls resumed = ATls;
    resumed.Resume = AKeepSession != nullptr ? AKeepSession->get() : nullptr;
    for (TIdProbeReply& reply :
         RunHttp2FrameProbes(AHost, APort, ATimeout, AAddressMap, resumed, ABeforeProbe)) {
        replies.push_back(std::move(reply));
    }
    return replies;
}

std::vector<TIdProbeReply> RunHttp2FrameProbes(const std::string& AHost, int APort, int ATimeout,
                                               const TIdAddressMap* AAddressMap,
                                               const TIdProbeTls& ATls,
                                               const std::function<void()>& ABeforeProbe)
{
    std::vector<TIdProbeReply> replies;
    for (std::size_t i = 1; i < http2Probes.size(); ++i) {
        TIdSSLConnectionInfo info;
        replies.push_back(RunOneHttp2Probe(http2Probes[i], AHost, APort, ATimeout, AAddressMap,
                                           ATls, &info, nullptr, ABeforeProbe));
    }
    return replies;
}

} // namespace hostrix
