// The probe set and one probe's round trip.
#include "identify/IdProbeSet.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "identify/IdTlsProbes.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdStack.h"
#include "ssl/IdSSLOpenSSL.h"
#include "tcp/IdAddressMap.h"
#include "tcp/IdIOHandler.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <algorithm>
#include <chrono>

namespace hostrix {

namespace {

// Every probe but the bare-LF one ends its lines with CR LF (RFC 9112 section 2.2). The
// order is the order of asking: the probes whose replies spread the products most come first,
// so that an identification that stops early has asked the telling ones, and a missing page
// among them, which tells whether a front passes requests on to an origin. The missing page
// goes first: a well-formed request, it can go on the query's kept-alive connection, and the
// early stop, which weighs nothing before the third reply, sees the same replies from the
// second on as with the version probe first.
const std::vector<TIdProbe> probes = {
    {"missing-page", false,
     "GET /hostrix-probe-missing.html HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n", true},
    {"version-9.9", false, "GET / HTTP/9.9\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"options-star", false, "OPTIONS * HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n",
     true},
    {"unknown-method", false, "HXPROBE / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"long-uri", false,
     "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    // Longer than the 4 KiB request line some servers allow, shorter than the 8 KiB most
    // servers and every recorded front pass on: a front forwards it, its origin may refuse it.
    {"mid-uri", false,
     "GET /" + std::string(6000, 'a') + " HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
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
    // Whether an HTTP/1.0 client may keep the connection (RFC 9112 section 9.3), and how the
    // server says so.
    {"keepalive-http10", true, "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
    {"head-http10", true, "HEAD / HTTP/1.0\r\n\r\n"},
    {"get-root", false, "GET / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n", true},
};

} // namespace

void AbortConnection(TIdTCPConnection& AConnection)
{
    TIdIOHandlerSocket* handler = AConnection.SocketHandler();
    if (handler != nullptr && handler->SocketBinding() != nullptr && SocketStack) {
        handler->SocketBinding()->ResetOnClose();
    }
}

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

namespace {

// The probe's request with its Host value filled in.
std::string ProbeRequest(const TIdProbe& AProbe, const std::string& AHost, int APort)
{
    std::string request = AProbe.Request;
    const std::string host = ProbeHostValue(AHost, APort);
    for (std::size_t at = request.find("@HOST@"); at != std::string::npos;
         at = request.find("@HOST@", at + host.size())) {
        request.replace(at, 6, host);
    }
    return request;
}

// The time a probe has, from its start: each wait within the time-out, all of it within the
// deadline.
class TProbeClock
{
public:
    TProbeClock(int ATimeout, int ADeadline)
        : start_(std::chrono::steady_clock::now()),
          timeout_(ATimeout > 0 ? ATimeout : DefaultProbeTimeout),
          deadline_(ADeadline > 0 ? ADeadline : double(timeout_) * ProbeDeadlineFactor)
    {
    }
    // The wait that is left: the time-out, or less when the deadline comes first.
    int WaitLeft() const
    {
        return static_cast<int>(
            std::clamp(deadline_ - ElapsedMsSince(start_), 0.0, static_cast<double>(timeout_)));
    }
    // What is left of the deadline (ms), at least 1.
    int DeadlineLeft() const
    {
        return std::max(1, static_cast<int>(deadline_ - ElapsedMsSince(start_)));
    }
    int Timeout() const { return timeout_; }
    std::chrono::steady_clock::time_point Start() const { return start_; }

private:
    std::chrono::steady_clock::time_point start_;
    int timeout_;
    double deadline_;
};

// Sends `ARequest` on the open `AConnection` and reads the reply into `AReply` (its Raw and
// Outcome) until its framing says it is whole (then ProbeLingerMs more for bytes in
// flight), the server closes or resets, the wait runs out, or the cap is reached. The
// connection is left open.
void ExchangeProbe(TIdTCPConnection& AConnection, const std::string& ARequest, bool AHead,
                   const TProbeClock& AClock, TIdProbeReply& AReply)
{
    TIdProbeOutcome ending = poClosed;
    try {
        AConnection.WriteBytes(ARequest.data(), static_cast<std::int32_t>(ARequest.size()), true);
        TIdIOHandler* handler = AConnection.IOHandler();
        char buffer[16384];
        bool whole = false;
        bool looked = false; // after the whole reply: whether what was there already was taken
        for (;;) {
            // After a whole reply, first what is there already (most often the server's
            // close), then only a short wait for bytes still in flight.
            const bool look = whole && !looked;
            looked = looked || whole;
            int wait = AClock.WaitLeft();
            if (whole) {
                wait = look ? 0 : std::min(wait, ProbeLingerMs);
            }
            const int n = wait > 0 || look ? handler->ReceiveRawWithin(buffer, sizeof buffer, wait)
                                           : TIdIOHandler::ReceiveWouldWait;
            if (n == TIdIOHandler::ReceiveWouldWait) {
                if (look && AClock.WaitLeft() > 0) {
                    continue;
                }
                ending = whole ? poReply : poTimeout;
                break;
            }
            if (n == 0) {
                ending = poClosed;
                break;
            }
            if (n < 0) {
                ending = poReset;
                break;
            }
            std::string& raw = AReply.Raw;
            const std::size_t room = static_cast<std::size_t>(MaxProbeReplySize) - raw.size();
            raw.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            if (raw.size() >= static_cast<std::size_t>(MaxProbeReplySize)) {
                break;
            }
            whole = whole || ParseProbeReply(raw, AHead).Complete;
        }
    } catch (const EIdException&) {
        ending = poReset; // a write the server refused
    }
    AReply.Outcome = AReply.Raw.empty() ? ending : poReply;
}

// Ends a probe's connection, with a reset (AbortConnection).
void EndProbeConnection(TIdTCPConnection& AConnection)
{
    try {
        AbortConnection(AConnection);
        AConnection.CloseConnection();
    } catch (const EIdException&) {
    }
}

TIdProbeReply RunProbeFrom(const TIdProbe& AProbe, const std::string& AHost, int APort,
                           const TProbeClock& AClock, const TIdAddressMap* AAddressMap,
                           const TIdProbeTls* ATls)
{
    TIdProbeReply result;
    result.Probe = AProbe.Name;
    TIdTCPClient client;
    AimProbeClient(client, AHost, APort, AClock.Timeout(), AAddressMap);
    if (ATls != nullptr) {
        AttachProbeTls(client, *ATls, ATls->VerifyPeer);
    }

    try {
        client.OpenConnection(std::max(1, AClock.WaitLeft()));
    } catch (const EIdException&) {
        result.Outcome = poRefused;
        result.ElapsedMs = ElapsedMsSince(AClock.Start());
        return result;
    }
    if (ATls != nullptr) {
        SendWithoutDelay(client);
    }
    ExchangeProbe(client, ProbeRequest(AProbe, AHost, APort), AProbe.Head, AClock, result);
    EndProbeConnection(client);
    result.ElapsedMs = ElapsedMsSince(AClock.Start());
    return result;
}

} // namespace

TIdProbeReply RunProbe(const TIdProbe& AProbe, const std::string& AHost, int APort, int ATimeout,
                       const TIdAddressMap* AAddressMap, int ADeadline, const TIdProbeTls* ATls)
{
    return RunProbeFrom(AProbe, AHost, APort, TProbeClock(ATimeout, ADeadline), AAddressMap, ATls);
}

TIdProbeReply RunProbeOn(TIdTCPConnection& AConnection, const TIdProbe& AProbe,
                         const std::string& AHost, int APort, int ATimeout,
                         const TIdAddressMap* AAddressMap, int ADeadline)
{
    const TProbeClock clock(ATimeout, ADeadline);
    TIdProbeReply result;
    result.Probe = AProbe.Name;
    if (AConnection.IsConnected()) {
        // The probe's own clock bounds its waits, not a deadline of the exchange before.
        AConnection.IOHandler()->ReadDeadline = {};
        ExchangeProbe(AConnection, ProbeRequest(AProbe, AHost, APort), AProbe.Head, clock, result);
    }
    EndProbeConnection(AConnection);
    // A server may close a kept-alive connection at any moment (RFC 9112 section 9.3.1): not
    // a byte of a reply came, so the probe is asked again as it is always asked.
    if (result.Raw.empty() && result.Outcome != poTimeout) {
        return RunProbeFrom(AProbe, AHost, APort, clock, AAddressMap, nullptr);
    }
    result.ElapsedMs = ElapsedMsSince(clock.Start());
    return result;
}

double ElapsedMsSince(std::chrono::steady_clock::time_point AStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart)
        .count();
}

void AimProbeClient(TIdTCPClient& AClient, const std::string& AHost, int APort, int ATimeout,
                    const TIdAddressMap* AAddressMap)
{
    AClient.SetHost(AHost);
    AClient.SetPort(APort);
    AClient.ReadTimeout = ATimeout;
    if (AAddressMap != nullptr) {
        AClient.AddressMap = *AAddressMap;
    }
}

} // namespace hostrix
