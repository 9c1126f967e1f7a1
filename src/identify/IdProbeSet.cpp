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
#include <sys/socket.h>

namespace hostrix {

namespace {

// Every probe but the bare-LF one ends its lines with CR LF (RFC 9112 section 2.2). The
// order is the order of asking: the probes whose replies spread the products most come first,
// so that an identification that stops early has asked the telling ones, and a missing page
// early among them, which tells whether a front passes requests on to an origin.
const std::vector<TIdProbe> probes = {
    {"version-9.9", false, "GET / HTTP/9.9\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
    {"missing-page", false,
     "GET /hostrix-probe-missing.html HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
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
    // Whether an HTTP/1.0 client may keep the connection (RFC 9112 section 9.3), and how the
    // server says so.
    {"keepalive-http10", true, "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
    {"head-http10", true, "HEAD / HTTP/1.0\r\n\r\n"},
    {"get-root", false, "GET / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"},
};

// Ends the connection with a reset instead of a FIN. A server that closed first then leaves no
// TIME_WAIT behind for the probe's address pair, so a batch of probes to one server does not
// run into its own earlier connections; the reply has been read in full (or given up) by then.
void AbortConnection(TIdTCPClient& AClient)
{
    TIdIOHandlerSocket* handler = AClient.SocketHandler();
    if (handler != nullptr && handler->SocketBinding() != nullptr && SocketStack) {
        const linger abort = {1, 0};
        SocketStack->SockSetOption(handler->SocketBinding()->OsSocket(), SOL_SOCKET, SO_LINGER,
                                   &abort, sizeof abort);
    }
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
                       const TIdAddressMap* AAddressMap, int ADeadline, const TIdProbeTls* ATls)
{
    TIdProbeReply result;
    result.Probe = AProbe.Name;
    const auto start = std::chrono::steady_clock::now();
    const int timeout = ATimeout > 0 ? ATimeout : DefaultProbeTimeout;
    const double deadline = ADeadline > 0 ? ADeadline : double(timeout) * ProbeDeadlineFactor;
    // The wait that is left: the time-out, or less when the deadline comes first.
    const auto waitLeft = [&]() {
        return static_cast<int>(
            std::clamp(deadline - ElapsedMsSince(start), 0.0, static_cast<double>(timeout)));
    };

    std::string request = AProbe.Request;
    const std::string host = ProbeHostValue(AHost, APort);
    for (std::size_t at = request.find("@HOST@"); at != std::string::npos;
         at = request.find("@HOST@", at + host.size())) {
        request.replace(at, 6, host);
    }

    TIdTCPClient client;
    AimProbeClient(client, AHost, APort, timeout, AAddressMap);
    if (ATls != nullptr) {
        auto* tls = TComponent::Create<TIdSSLIOHandlerSocket>(client);
        tls->CAFile = ATls->CAFile;
        tls->CAPath = ATls->CAPath;
        tls->VerifyPeer = ATls->VerifyPeer;
        tls->AlpnProtocols = ATls->Alpn;
        tls->ResumeSession = ATls->Resume;
        // The session came from a handshake that offered TLS 1.3 to this server.
        tls->ResumeVersionOnly = true;
        tls->SendCloseNotify = false; // the probe resets its connection
        tls->SetPassThrough(false);
        client.SetIOHandler(tls);
    }

    try {
        client.OpenConnection(std::max(1, waitLeft()));
    } catch (const EIdException&) {
        result.Outcome = poRefused;
        result.ElapsedMs = ElapsedMsSince(start);
        return result;
    }
    if (ATls != nullptr) {
        SendWithoutDelay(client);
    }

    TIdProbeOutcome ending = poClosed;
    try {
        client.WriteBytes(request.data(), static_cast<std::int32_t>(request.size()), true);
        TIdIOHandler* handler = client.IOHandler();
        char buffer[16384];
        bool whole = false;
        for (;;) {
            // After a whole reply only a short wait for bytes still in flight.
            const int wait = whole ? std::min(waitLeft(), ProbeLingerMs) : waitLeft();
            const int n = wait > 0 ? handler->ReceiveRawWithin(buffer, sizeof buffer, wait)
                                   : TIdIOHandler::ReceiveWouldWait;
            if (n == TIdIOHandler::ReceiveWouldWait) {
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
            const std::size_t room =
                static_cast<std::size_t>(MaxProbeReplySize) - result.Raw.size();
            result.Raw.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            if (result.Raw.size() >= static_cast<std::size_t>(MaxProbeReplySize)) {
                break;
            }
            whole = whole || ParseProbeReply(result.Raw, AProbe.Head).Complete;
        }
    } catch (const EIdException&) {
        ending = poReset; // a write the server refused
    }
    result.Outcome = result.Raw.empty() ? ending : poReply;
    try {
        AbortConnection(client);
        client.CloseConnection();
    } catch (const EIdException&) {
    }
    result.ElapsedMs = ElapsedMsSince(start);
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
