// Reading a probe's reply from its bytes: no connection, no client, just the framing of
// RFC 9112 (status line, header block, body by length, by chunks or up to the close).
#include "core/IdGlobal.h"
#include "identify/IdProbeSet.h"

#include <algorithm>
#include <charconv>

namespace hostrix {

namespace {

// One line from `AAt`: its text without CR LF or LF, and where the next begins. False when no
// line end follows (the line is cut).
bool NextLine(const std::string& ARaw, std::size_t& AAt, std::string& ALine)
{
    const std::size_t lf = ARaw.find('\n', AAt);
    if (lf == std::string::npos) {
        return false;
    }
    const std::size_t end = lf > AAt && ARaw[lf - 1] == '\r' ? lf - 1 : lf;
    ALine = ARaw.substr(AAt, end - AAt);
    AAt = lf + 1;
    return true;
}

std::string FirstToken(const std::string& AText)
{
    return AText.substr(0, AText.find(' '));
}

// The status code as the second blank-separated token of a status line; -1 when it is no
// number.
std::int32_t StatusCodeOf(const std::string& AStatusLine)
{
    std::string rest = AStatusLine.substr(std::min(AStatusLine.size(), AStatusLine.find(' ')));
    rest = Trim(rest);
    return StrToIntDef(rest.substr(0, rest.find(' ')), -1);
}

// Decodes a chunked body from `AAt` (RFC 9112 section 7.1) into `ABody`. True when the last
// chunk and the trailer section have arrived; `AAt` then points past them.
bool ReadChunks(const std::string& ARaw, std::size_t& AAt, std::string& ABody)
{
    for (;;) {
        std::string line;
        if (!NextLine(ARaw, AAt, line)) {
            return false;
        }
        const std::string digits = Trim(line.substr(0, line.find(';')));
        std::uint64_t size = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || digits.size() > 15 || error != std::errc() ||
            end != digits.data() + digits.size()) {
            return false;
        }
        if (size == 0) {
            while (NextLine(ARaw, AAt, line)) {
                if (line.empty()) {
                    return true;
                }
            }
            return false;
        }
        const std::size_t take = std::min<std::uint64_t>(size, ARaw.size() - AAt);
        ABody.append(ARaw, AAt, take);
        if (take < size) {
            AAt = ARaw.size();
            return false;
        }
        AAt += take;
        if (!NextLine(ARaw, AAt, line)) {
            return false;
        }
    }
}

// One reply from `AAt`: its head into `AReply`, its body framed as RFC 9112 section 6.3 says.
void ReadOneReply(const std::string& ARaw, std::size_t& AAt, bool AHead, TIdParsedReply& AReply)
{
    AReply.HeaderLines.clear();
    AReply.Body.clear();
    AReply.Complete = false;
    std::string line;
    if (!NextLine(ARaw, AAt, line)) {
        // A cut first line: what came is the status line, as far as it goes.
        AReply.StatusLine = ARaw.substr(AAt, std::min<std::size_t>(ARaw.size() - AAt, 200));
        AAt = ARaw.size();
    } else {
        AReply.StatusLine = line;
    }
    AReply.IsHttp = AReply.StatusLine.rfind("HTTP/", 0) == 0;
    if (!AReply.IsHttp) {
        return;
    }
    AReply.Version = FirstToken(AReply.StatusLine);
    const std::size_t sp1 = AReply.StatusLine.find(' ');
    AReply.Reason.clear();
    if (sp1 != std::string::npos) {
        const std::size_t sp2 = AReply.StatusLine.find(' ', sp1 + 1);
        AReply.Reason =
            sp2 == std::string::npos ? std::string() : AReply.StatusLine.substr(sp2 + 1);
    }
    AReply.StatusCode = StatusCodeOf(AReply.StatusLine);

    bool ended = false;
    while (NextLine(ARaw, AAt, line)) {
        if (line.empty()) {
            ended = true;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !AReply.HeaderLines.empty()) {
            AReply.HeaderLines.back() += " " + Trim(line); // an obsolete folding
        } else {
            AReply.HeaderLines.push_back(line);
        }
    }
    if (!ended) {
        AAt = ARaw.size();
        return; // a cut header block
    }
    const std::int32_t code = AReply.StatusCode;
    if (AHead || (code >= 100 && code < 200) || code == 204 || code == 304) {
        AReply.Complete = true;
        return;
    }
    bool hasCoding = false;
    const std::string coding = AReply.Value("Transfer-Encoding", &hasCoding);
    if (hasCoding) {
        const std::string last = Trim(coding.substr(coding.rfind(',') + 1));
        if (SameText(last, "chunked")) {
            AReply.Complete = ReadChunks(ARaw, AAt, AReply.Body);
            return;
        }
    } else {
        bool hasLength = false;
        const std::string length = AReply.Value("Content-Length", &hasLength);
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), n);
        if (hasLength && !length.empty() && error == std::errc() &&
            end == length.data() + length.size()) {
            const std::size_t take = std::min<std::uint64_t>(n, ARaw.size() - AAt);
            AReply.Body = ARaw.substr(AAt, take);
            AAt += take;
            AReply.Complete = take == static_cast<std::uint64_t>(n);
            return;
        }
    }
    // Up to the close: never complete before it.
    AReply.Body = ARaw.substr(AAt);
    AAt = ARaw.size();
}

} // namespace

std::string TIdParsedReply::Value(const std::string& AName, bool* AFound) const
{
    for (const std::string& line : HeaderLines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), AName)) {
            if (AFound != nullptr) {
                *AFound = true;
            }
            return Trim(line.substr(colon + 1));
        }
    }
    if (AFound != nullptr) {
        *AFound = false;
    }
    return std::string();
}

TIdParsedReply ParseProbeReply(const std::string& ARaw, bool AHead)
{
    TIdParsedReply reply;
    if (ARaw.empty()) {
        return reply;
    }
    const std::size_t firstLF = ARaw.find('\n');
    reply.BareLF = firstLF != std::string::npos && (firstLF == 0 || ARaw[firstLF - 1] != '\r');
    std::size_t at = 0;
    ReadOneReply(ARaw, at, AHead, reply);
    // Interim replies (RFC 9110 section 15.2) come before the final one; 101 ends the exchange.
    while (reply.IsHttp && reply.Complete && reply.StatusCode >= 100 && reply.StatusCode < 200 &&
           reply.StatusCode != 101 && at < ARaw.size() && reply.Interim.size() < 8) {
        reply.Interim.push_back(reply.StatusCode);
        ReadOneReply(ARaw, at, AHead, reply);
    }
    if (!reply.IsHttp) {
        reply.Body = ARaw;
        reply.Complete = false;
        return reply;
    }
    if (reply.Complete && reply.StatusCode >= 100 && reply.StatusCode < 200 &&
        reply.StatusCode != 101) {
        reply.Complete = false; // the final reply is still to come
    }
    reply.Length = at;
    return reply;
}

} // namespace hostrix
