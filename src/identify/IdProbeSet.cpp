// The probe set, one probe's round trip, and reading a recorded reply back.
#include "identify/IdProbeSet.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdStack.h"
#include "tcp/IdAddressMap.h"
#include "tcp/IdIOHandler.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdIntercept.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace hostrix {

namespace {

// Every probe but the bare-LF one ends its lines with CR LF (RFC 9112 section 2.2). The
// order is the order of asking: the probes whose replies spread the products most come first,
// so that an identification that stops early has asked the telling ones.
const std::vector<TIdProbe> probes = {
    {"version-9.9", false, "GET / HTTP/9.9\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"options-star", false, "OPTIONS * HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"unknown-method", false, "HXPROBE / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"long-uri", false,
     "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"no-colon", false,
     "GET / HTTP/1.1\r\nHost: @HOST@\r\nX-Hostrix-Probe\r\nConnection: close\r\n\r\n"},
    // A blank between a field name and its colon must be refused (RFC 9112 section 5.1).
    {"space-colon", false,
     "GET / HTTP/1.1\r\nHost: @HOST@\r\nX-Hostrix-Probe : 1\r\nConnection: close\r\n\r\n"},
    // A method is case-sensitive (RFC 9110 section 9.1): "get" is an unknown method.
    {"lower-method", false, "get / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"no-host", false, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"},
    // An obsolete line folding: refused, or replaced by a blank (RFC 9112 section 5.2).
    {"obs-fold", false,
     "GET / HTTP/1.1\r\nHost: @HOST@\r\nX-Hostrix-Probe: a\r\n b\r\nConnection: close\r\n\r\n"},
    // Expect without a body: an interim 100 (Continue) first, or the final reply at once.
    {"expect-continue", false,
     "GET / HTTP/1.1\r\nHost: @HOST@\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"},
    {"bad-escape", false, "GET /%zz HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"bare-lf", false, "GET / HTTP/1.1\nHost: @HOST@\nConnection: close\n\n"},
    {"two-hosts", false,
     "GET / HTTP/1.1\r\nHost: @HOST@\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"missing-page", false,
     "GET /hostrix-probe-missing.html HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    // Whether an HTTP/1.0 client may keep the connection (RFC 9112 section 9.3), and how the
    // server says so.
    {"keepalive-http10", true, "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
    {"head-http10", true, "HEAD / HTTP/1.0\r\n\r\n"},
    {"get-root", false, "GET / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
};

// A sink for a probe's body: keeps nothing (the intercept has the bytes) and ends the read
// once a reply has passed MaxProbeReplySize.
class TProbeBodySink : public TStream
{
public:
    explicit TProbeBodySink(const std::string& ARaw) : raw_(ARaw) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        position_ += count;
        if (static_cast<std::int64_t>(raw_.size()) >= MaxProbeReplySize) {
            throw EIdException(RSIdentifyReplyTooLong);
        }
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        if (origin == soBeginning) {
            position_ = offset;
        } else if (origin == soCurrent) {
            position_ += offset;
        }
        return position_;
    }
    void SetSize(std::int64_t) override {}

private:
    const std::string& raw_;
    std::int64_t position_ = 0;
};

// Hands out recorded bytes as if they arrived on a socket, then the close.
class TReplayIOHandler : public TIdIOHandler
{
public:
    explicit TReplayIOHandler(const std::string& ABytes) : bytes_(ABytes) {}
    bool HandlerConnected() override { return !closed_; }
    bool AwaitReadable(int) override { return true; }
    int ReceiveRaw(void* ABuffer, int ALength) override
    {
        const std::size_t n = std::min<std::size_t>(ALength, bytes_.size() - at_);
        if (n == 0) {
            closed_ = true;
            return 0;
        }
        std::copy_n(bytes_.data() + at_, n, static_cast<char*>(ABuffer));
        at_ += n;
        return static_cast<int>(n);
    }
    int SendRaw(const void*, int ALength) override { return ALength; }
    void CloseHandler() override { closed_ = true; }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    bool closed_ = false;
};

// A client set up for one reply: HEAD replies carry no body, and header blocks of error
// pages stay far below the default bounds.
void PrepareExchange(TIdHTTP& AClient, bool AHead)
{
    AClient.LastResponse().RequestVerb = AHead ? hmHead : hmGet;
    AClient.MaxLineAction = maException;
}

// Reads the reply in the client's input: status line, header block, body.
void ReadReply(TIdHTTP& AClient, bool AHead, TStream* ASink)
{
    PrepareExchange(AClient, AHead);
    TIdHTTPResponse& response = AClient.LastResponse();
    response.StatusLine = AClient.ReadTextLine("\n");
    if (AClient.LastLineTimedOut) {
        return; // a close in the middle of the first line
    }
    if (response.StatusLine.rfind("HTTP/", 0) != 0) {
        // Not an HTTP reply (an HTTP/0.9 answer, a bare error text): everything up to the close.
        AClient.ReadToStream(ASink, -1, true);
        return;
    }
    response.ParseStatusCode();
    AClient.CurrentExchange->ReadHeaderBlock();
    if (AClient.IsConnected()) {
        response.BodySink = ASink;
        AClient.ReadResponseBody(response);
        response.BodySink = nullptr;
    }
}

// Ends the connection with a reset instead of a FIN. A server that closed first then leaves no
// TIME_WAIT behind for the probe's address pair, so a batch of probes to one server does not
// run into its own earlier connections; the reply has been read in full (or given up) by then.
void AbortConnection(TIdHTTP& AClient)
{
    TIdIOHandlerSocket* handler = AClient.SocketHandler();
    if (handler != nullptr && handler->SocketBinding() != nullptr && SocketStack) {
        const linger abort = {1, 0};
        SocketStack->SockSetOption(handler->SocketBinding()->OsSocket(), SOL_SOCKET, SO_LINGER,
                                   &abort, sizeof abort);
    }
}

double MillisecondsSince(std::chrono::steady_clock::time_point AStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart)
        .count();
}

} // namespace

const char* ProbeOutcomeName(TIdProbeOutcome AOutcome)
{
    switch (AOutcome) {
    case poReply:
        return "reply";
    case poClosed:
        return "closed";
    case poTimeout:
        return "timeout";
    case poReset:
        return "reset";
    case poRefused:
        return "refused";
    }
    return "closed";
}

TIdProbeOutcome ProbeOutcomeFromName(const std::string& AName)
{
    for (TIdProbeOutcome o : {poReply, poClosed, poTimeout, poReset, poRefused}) {
        if (AName == ProbeOutcomeName(o)) {
            return o;
        }
    }
    return poClosed;
}

const std::vector<TIdProbe>& ServerProbes()
{
    return probes;
}

std::string ProbeHostValue(const std::string& AHost, int APort)
{
    return APort == 80 ? AHost : AHost + ":" + std::to_string(APort);
}

TIdProbeReply RunProbe(const TIdProbe& AProbe, const std::string& AHost, int APort, int ATimeout,
                       const TIdAddressMap* AAddressMap)
{
    TIdProbeReply result;
    result.Probe = AProbe.Name;
    const auto start = std::chrono::steady_clock::now();

    std::string request = AProbe.Request;
    const std::string host = ProbeHostValue(AHost, APort);
    for (std::size_t at = request.find("@HOST@"); at != std::string::npos;
         at = request.find("@HOST@", at + host.size())) {
        request.replace(at, 6, host);
    }

    TIdHTTP client;
    client.SetHost(AHost);
    client.SetPort(APort);
    client.ReadTimeout = ATimeout > 0 ? ATimeout : DefaultProbeTimeout;
    if (AAddressMap != nullptr) {
        client.AddressMap = *AAddressMap;
    }
    TIdConnectionIntercept tap;
    tap.OnReceive = [&result](TIdConnectionIntercept*, TStream* AStream) {
        const std::int64_t room = MaxProbeReplySize - static_cast<std::int64_t>(result.Raw.size());
        if (room > 0) {
            result.Raw += AStream->ReadString(std::min(room, AStream->Size()));
        }
    };
    client.SetIntercept(&tap);

    try {
        client.OpenConnection(client.ReadTimeout);
    } catch (const EIdException&) {
        result.Outcome = poRefused;
        result.ElapsedMs = MillisecondsSince(start);
        return result;
    }

    TIdProbeOutcome ending = poReply;
    try {
        client.WriteBytes(request.data(), static_cast<std::int32_t>(request.size()), true);
        TProbeBodySink sink(result.Raw);
        ReadReply(client, AProbe.Head, &sink);
    } catch (const EIdReadTimeout&) {
        ending = poTimeout;
    } catch (const EIdConnClosedGracefully&) {
        ending = poClosed;
    } catch (const EIdSocketError&) {
        ending = poReset;
    } catch (const EIdException&) {
        ending = poReply; // a reply the reader refuses; its bytes tell the rest
    }
    result.Outcome = result.Raw.empty() ? (ending == poReply ? poClosed : ending) : poReply;
    try {
        AbortConnection(client);
        client.CloseConnection();
    } catch (const EIdException&) {
    }
    client.SetIntercept(nullptr);
    result.ElapsedMs = MillisecondsSince(start);
    return result;
}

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
    TIdHTTP client;
    client.ReadTimeout = 1;
    auto* replay = new TReplayIOHandler(ARaw); // owned by the client from here on
    client.SetIOHandler(replay);
    client.OwnsIOHandler = true;
    TStringStream body;
    try {
        ReadReply(client, AHead, &body);
    } catch (const EIdException&) {
        // A cut or malformed reply: what was read stays.
    }
    TIdHTTPResponse& response = client.LastResponse();
    const std::size_t firstLF = ARaw.find('\n');
    reply.BareLF = firstLF != std::string::npos && (firstLF == 0 || ARaw[firstLF - 1] != '\r');
    reply.StatusLine = response.StatusLine;
    if (reply.StatusLine.empty() && client.LastLineTimedOut) {
        reply.StatusLine = ARaw.substr(0, std::min<std::size_t>(ARaw.size(), 200));
    }
    reply.IsHttp = reply.StatusLine.rfind("HTTP/", 0) == 0;
    if (!reply.IsHttp) {
        reply.Body = ARaw;
        return reply;
    }
    std::string rest = reply.StatusLine;
    const std::size_t sp1 = rest.find(' ');
    reply.Version = rest.substr(0, sp1);
    if (sp1 != std::string::npos) {
        const std::size_t sp2 = rest.find(' ', sp1 + 1);
        reply.Reason = sp2 == std::string::npos ? std::string() : rest.substr(sp2 + 1);
    }
    reply.StatusCode = response.StatusCode;
    for (int i = 0; i < response.HeaderLines().Count(); ++i) {
        reply.HeaderLines.push_back(response.HeaderLines()[i]);
    }
    reply.Body = body.DataString();
    return reply;
}

} // namespace hostrix
