// Raw ClientHellos, the reading of a server's first flight, and probes of raw bytes over TCP
// or TLS.
#include "identify/IdTlsProbes.h"

#include "core/IdException.h"
#include "socket/IdSocketHandle.h"
#include "socket/IdStack.h"
#include "ssl/IdSSLOpenSSL.h"
#include "tcp/IdAddressMap.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace hostrix {

namespace {

// The most telling and cheapest first: a HelloRetryRequest and the alert to the malformed
// hello cost the server no signature (a server without TLS 1.3 answers the first with its
// TLS 1.2 ServerHello, which often names its stack alone); the full TLS 1.3 hello, the
// dearest, is asked last (it often need not be).
const std::vector<TIdTlsHelloProbe> helloProbes = {
    {"tls13-retry", true, false, false},
    {"tls-bad-length", false, false, true},
    {"tls12", false, false, false},
    {"tls13", true, true, false},
};

const TIdProbe plainHttpProbe = {"tls-plain-http", false,
                                 "GET / HTTP/1.1\r\nHost: @HOST@\r\nConnection: close\r\n\r\n"};

void Put16(std::string& AOut, unsigned AValue)
{
    AOut += static_cast<char>((AValue >> 8) & 0xff);
    AOut += static_cast<char>(AValue & 0xff);
}

void Put24(std::string& AOut, std::size_t AValue)
{
    AOut += static_cast<char>((AValue >> 16) & 0xff);
    Put16(AOut, static_cast<unsigned>(AValue & 0xffff));
}

// One extension: type, length, data (RFC 8446 section 4.2).
void PutExtension(std::string& AOut, unsigned AType, const std::string& AData)
{
    Put16(AOut, AType);
    Put16(AOut, static_cast<unsigned>(AData.size()));
    AOut += AData;
}

std::string Bytes(std::initializer_list<unsigned> AValues)
{
    std::string out;
    for (unsigned v : AValues) {
        out += static_cast<char>(v);
    }
    return out;
}

unsigned RecordByte(const std::string& AText, std::size_t AAt)
{
    return static_cast<unsigned char>(AText[AAt]);
}

unsigned RecordWord(const std::string& AText, std::size_t AAt)
{
    return RecordByte(AText, AAt) << 8 | RecordByte(AText, AAt + 1);
}

std::string Hex16(unsigned AValue)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", AValue & 0xffff);
    return text;
}

// The random of a HelloRetryRequest: SHA-256 of "HelloRetryRequest" (RFC 8446 section 4.1.3).
const std::string retryRandom =
    Bytes({0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
           0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
           0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c});

constexpr unsigned SessionIdByte = 0x5a;

// Fills AFlight.Flight from the records of `ARaw`; whether the flight came far enough.
bool ReadFlight(const std::string& ARaw, TIdServerFlight& AFlight)
{
    const bool tls13 = AFlight.Version == "0304";
    std::string out;
    bool hello = true;       // still in the record that holds the ServerHello
    std::size_t pending = 0; // bytes of a handshake message that go on in the next record
    for (std::size_t at = 0; at + 5 <= ARaw.size();) {
        const unsigned type = RecordByte(ARaw, at);
        const std::size_t length = RecordWord(ARaw, at + 3);
        if (at + 5 + length > ARaw.size()) {
            break;
        }
        const std::string body = ARaw.substr(at + 5, length);
        at += 5 + length;
        if (tls13) {
            if (hello) {
                hello = false; // the ServerHello's own record
                continue;
            }
            out += (out.empty() ? "" : ",") + std::to_string(type);
            if (type == 23) {
                out += length < 256 ? "s" : "b";
                AFlight.Flight = out;
                return true;
            }
            continue;
        }
        if (type != 22) {
            AFlight.Flight = out;
            return true;
        }
        if (!out.empty()) {
            out += "|";
        }
        std::string messages;
        std::size_t m = std::min(pending, body.size());
        pending -= m;
        while (m + 4 <= body.size()) {
            const unsigned kind = RecordByte(body, m);
            const std::size_t size = RecordByte(body, m + 1) << 16 | RecordWord(body, m + 2);
            messages += (messages.empty() ? "" : ",") + std::to_string(kind);
            if (kind == 14) {
                AFlight.Flight = out + messages;
                return true;
            }
            if (m + 4 + size > body.size()) {
                pending = m + 4 + size - body.size();
                break;
            }
            m += 4 + size;
        }
        out += messages;
        hello = false;
    }
    AFlight.Flight = out;
    return false;
}

} // namespace

const std::vector<TIdTlsHelloProbe>& TlsHelloProbes()
{
    return helloProbes;
}

const TIdProbe& PlainHttpToTlsProbe()
{
    return plainHttpProbe;
}

std::string TlsHelloBytes(const TIdTlsHelloProbe& AProbe, const std::string& AHost)
{
    std::string suites;
    if (AProbe.Tls13) {
        suites += Bytes({0x13, 0x01, 0x13, 0x02, 0x13, 0x03});
    }
    // ECDHE with AES-GCM and ChaCha20, then the plain RSA ones old servers still have.
    suites += Bytes({0xc0, 0x2b, 0xc0, 0x2f, 0xc0, 0x2c, 0xc0, 0x30, 0xcc, 0xa9, 0xcc, 0xa8,
                     0xc0, 0x13, 0xc0, 0x14, 0x00, 0x9c, 0x00, 0x9d, 0x00, 0x2f, 0x00, 0x35});

    std::string extensions;
    const std::string name = TIdStack::WithoutBrackets(AHost);
    in_addr v4{};
    if (!name.empty() && ::inet_pton(AF_INET, name.c_str(), &v4) != 1 &&
        !TIdStack::IsIPv6Address(name) && name.size() < 256) {
        std::string sni;
        Put16(sni, static_cast<unsigned>(name.size() + 3));
        sni += '\0'; // host_name
        Put16(sni, static_cast<unsigned>(name.size()));
        sni += name;
        PutExtension(extensions, 0, sni);
    }
    PutExtension(extensions, 11, Bytes({0x01, 0x00})); // ec_point_formats
    PutExtension(extensions, 10, Bytes({0x00, 0x06, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x18}));
    PutExtension(extensions, 35, ""); // session_ticket
    PutExtension(extensions, 22, ""); // encrypt_then_mac
    PutExtension(extensions, 23, ""); // extended_master_secret
    PutExtension(extensions, 13,      // signature_algorithms
                 Bytes({0x00, 0x12, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01, 0x05, 0x03,
                        0x08, 0x05, 0x05, 0x01, 0x08, 0x06, 0x06, 0x01, 0x02, 0x01}));
    if (AProbe.Tls13) {
        PutExtension(extensions, 43, Bytes({0x04, 0x03, 0x04, 0x03, 0x03})); // 1.3, 1.2
        PutExtension(extensions, 45, Bytes({0x01, 0x01}));                   // psk_dhe_ke
        if (AProbe.KeyShare) {
            // A valid X25519 public value (RFC 7748 section 6.1); the handshake never goes
            // past the ServerHello, so no secret is needed.
            const std::string key =
                Bytes({0xde, 0x9e, 0xdb, 0x7d, 0x7b, 0x7d, 0xc1, 0xb4, 0xd3, 0x5b, 0x61,
                       0xc2, 0xec, 0xe4, 0x35, 0x37, 0x3f, 0x83, 0x43, 0xc8, 0x5b, 0x78,
                       0x67, 0x4d, 0xad, 0xfc, 0x7e, 0x14, 0x6f, 0x88, 0x2b, 0x4f});
            std::string share;
            Put16(share, static_cast<unsigned>(key.size() + 4));
            Put16(share, 0x001d);
            Put16(share, static_cast<unsigned>(key.size()));
            share += key;
            PutExtension(extensions, 51, share);
        } else {
            PutExtension(extensions, 51, Bytes({0x00, 0x00})); // no shares: ask again
        }
    }
    PutExtension(extensions, 0xff01, Bytes({0x00})); // renegotiation_info

    std::string hello = Bytes({0x03, 0x03});
    for (int i = 0; i < 32; ++i) {
        hello += static_cast<char>(0x20 + i);
    }
    hello += static_cast<char>(32);
    hello += std::string(32, static_cast<char>(SessionIdByte));
    Put16(hello, static_cast<unsigned>(suites.size()));
    hello += suites;
    hello += Bytes({0x01, 0x00}); // compression: null only
    Put16(hello, static_cast<unsigned>(extensions.size() + (AProbe.BadLength ? 1 : 0)));
    hello += extensions;

    std::string handshake = Bytes({0x01});
    Put24(handshake, hello.size());
    handshake += hello;
    std::string record = Bytes({0x16, 0x03, 0x01});
    Put16(record, static_cast<unsigned>(handshake.size()));
    return record + handshake;
}

TIdServerFlight ParseServerFlight(const std::string& ARaw)
{
    TIdServerFlight flight;
    if (ARaw.empty()) {
        return flight;
    }
    const unsigned first = RecordByte(ARaw, 0);
    if (first < 20 || first > 23 || (ARaw.size() >= 2 && RecordByte(ARaw, 1) != 3)) {
        flight.Kind = "other";
        flight.Complete = true;
        return flight;
    }
    if (ARaw.size() < 5) {
        return flight;
    }
    flight.RecordVersion = Hex16(RecordWord(ARaw, 1));
    // The handshake bytes of the leading records (a message may span several).
    std::string handshake;
    for (std::size_t at = 0; at + 5 <= ARaw.size();) {
        const unsigned type = RecordByte(ARaw, at);
        const std::size_t length = RecordWord(ARaw, at + 3);
        if (at + 5 + length > ARaw.size()) {
            break;
        }
        const std::string body = ARaw.substr(at + 5, length);
        if (type == 21 && handshake.empty()) {
            flight.Kind = "alert";
            if (body.size() >= 2) {
                flight.Alert =
                    std::to_string(RecordByte(body, 0)) + ":" + std::to_string(RecordByte(body, 1));
            }
            flight.Complete = true;
            return flight;
        }
        if (type != 22) {
            break;
        }
        handshake += body;
        at += 5 + length;
        if (handshake.size() >= 4 &&
            handshake.size() >= 4 + (RecordByte(handshake, 1) << 16 | RecordWord(handshake, 2))) {
            break;
        }
    }
    if (handshake.size() < 4) {
        return flight;
    }
    const std::size_t length = RecordByte(handshake, 1) << 16 | RecordWord(handshake, 2);
    if (handshake.size() < 4 + length) {
        return flight;
    }
    const std::string hello = handshake.substr(4, length);
    if (RecordByte(handshake, 0) != 2 || hello.size() < 38) {
        flight.Kind = "other";
        flight.Complete = true;
        return flight;
    }
    flight.Kind = hello.compare(2, 32, retryRandom) == 0 ? "retry" : "hello";
    flight.Version = Hex16(RecordWord(hello, 0));
    std::size_t at = 34;
    const std::size_t idLength = RecordByte(hello, at);
    flight.SessionIdEchoed =
        idLength == 32 && at + 1 + idLength <= hello.size() &&
        hello.compare(at + 1, 32, std::string(32, static_cast<char>(SessionIdByte))) == 0;
    at += 1 + idLength + 3; // the id, the cipher suite, the compression
    if (at + 2 > hello.size()) {
        return flight;
    }
    const std::size_t end = std::min(hello.size(), at + 2 + RecordWord(hello, at));
    for (at += 2; at + 4 <= end;) {
        const unsigned type = RecordWord(hello, at);
        const std::size_t size = RecordWord(hello, at + 2);
        flight.Extensions.push_back(static_cast<int>(type));
        if (type == 43 && size == 2 && at + 6 <= end) {
            flight.Version = Hex16(RecordWord(hello, at + 4));
        }
        at += 4 + size;
    }
    flight.Complete = flight.Kind == "retry" || ReadFlight(ARaw, flight);
    return flight;
}

TIdSSLIOHandlerSocket* AttachProbeTls(TIdTCPClient& AClient, const TIdProbeTls& ATls,
                                      bool AVerifyPeer)
{
    auto* tls = TComponent::Create<TIdSSLIOHandlerSocket>(AClient);
    tls->CAFile = ATls.CAFile;
    tls->CAPath = ATls.CAPath;
    tls->VerifyPeer = AVerifyPeer;
    tls->AlpnProtocols = ATls.Alpn;
    tls->Groups = ATls.Groups;
    tls->ResumeSession = ATls.Resume;
    // The session came from a handshake that offered TLS 1.3 to this server.
    tls->ResumeVersionOnly = true;
    tls->SendCloseNotify = false;
    tls->SetPassThrough(false);
    AClient.SetIOHandler(tls);
    return tls;
}

TIdProbeReply
RunRawProbe(const std::string& AName, const std::string& ARequest, const std::string& AHost,
            int APort, int ATimeout, const TIdAddressMap* AAddressMap, const TIdProbeTls* ATls,
            const std::function<bool(const std::string&)>& AComplete, TIdSSLConnectionInfo* AInfo,
            const std::function<std::string(const TIdSSLConnectionInfo&)>& ABeforeSend,
            std::unique_ptr<TIdSSLSession>* AKeepSession)
{
    TIdProbeReply result;
    result.Probe = AName;
    const auto start = std::chrono::steady_clock::now();
    const int timeout = ATimeout > 0 ? ATimeout : DefaultProbeTimeout;

    TIdTCPClient client;
    AimProbeClient(client, AHost, APort, timeout, AAddressMap);
    TIdSSLIOHandlerSocket* tls = nullptr;
    if (ATls != nullptr) {
        // The checks are made all the same; the caller decides from ConnectionInfo before
        // anything but the handshake goes to the server.
        tls = AttachProbeTls(client, *ATls, false);
    }

    try {
        client.OpenConnection(timeout);
    } catch (const EIdReadTimeout&) {
        result.Outcome = poTimeout; // the handshake stalled
        result.ElapsedMs = ElapsedMsSince(start);
        return result;
    } catch (const EIdOSSLConnectError&) {
        result.Outcome = poClosed; // the handshake failed: the server speaks no TLS we know
        result.ElapsedMs = ElapsedMsSince(start);
        return result;
    } catch (const EIdException&) {
        result.Outcome = poRefused;
        result.ElapsedMs = ElapsedMsSince(start);
        return result;
    }
    std::string request = ARequest;
    bool passed = false;
    if (tls != nullptr) {
        SendWithoutDelay(client);
        const TIdSSLConnectionInfo info = tls->ConnectionInfo();
        passed = !ATls->VerifyPeer || info.Verified;
        if (AInfo != nullptr) {
            *AInfo = info;
        }
        if (ATls->VerifyPeer && !info.Verified) {
            request.clear(); // nothing goes to a server whose certificate did not pass
        } else if (ABeforeSend) {
            request = ABeforeSend(info);
        }
    }

    TIdProbeOutcome ending = poClosed;
    try {
        if (!request.empty()) {
            client.WriteBytes(request.data(), static_cast<std::int32_t>(request.size()), true);
            for (;;) {
                const double left = timeout - ElapsedMsSince(start);
                if (left <= 0) {
                    ending = poTimeout;
                    break;
                }
                const int n = client.FillInputBuffer(false, static_cast<int>(left) + 1, false);
                if (n < 0) {
                    ending = poTimeout;
                    break;
                }
                result.Raw += client.InputQueue().TakeText(client.InputQueue().QueuedSize());
                if (n == 0) {
                    ending = poClosed;
                    break;
                }
                if (static_cast<std::int64_t>(result.Raw.size()) >= MaxProbeReplySize) {
                    result.Raw.resize(MaxProbeReplySize);
                    break;
                }
                if (AComplete && AComplete(result.Raw)) {
                    break;
                }
            }
        }
    } catch (const EIdReadTimeout&) {
        ending = poTimeout;
    } catch (const EIdConnClosedGracefully&) {
        ending = poClosed;
    } catch (const EIdSocketError&) {
        ending = poReset;
    } catch (const EIdException&) {
        ending = poClosed;
    }
    result.Raw += client.InputQueue().TakeText(client.InputQueue().QueuedSize());
    result.Outcome = result.Raw.empty() ? ending : poReply;
    if (AKeepSession != nullptr && passed && tls->TLSActive()) {
        *AKeepSession = tls->ResumableSession();
    }
    try {
        AbortConnection(client);
        client.CloseConnection();
    } catch (const EIdException&) {
    }
    result.ElapsedMs = ElapsedMsSince(start);
    return result;
}

void SendWithoutDelay(TIdTCPConnection& AConnection)
{
    TIdIOHandlerSocket* handler = AConnection.SocketHandler();
    if (handler != nullptr && handler->SocketBinding() != nullptr && SocketStack) {
        const int on = 1;
        SocketStack->SockSetOption(handler->SocketBinding()->OsSocket(), IPPROTO_TCP, TCP_NODELAY,
                                   &on, sizeof on);
    }
}

TIdProbeReply RunTlsHelloProbe(const TIdTlsHelloProbe& AProbe, const std::string& AHost, int APort,
                               int ATimeout, const TIdAddressMap* AAddressMap)
{
    return RunRawProbe(AProbe.Name, TlsHelloBytes(AProbe, AHost), AHost, APort, ATimeout,
                       AAddressMap, nullptr,
                       [](const std::string& ARaw) { return ParseServerFlight(ARaw).Complete; });
}

} // namespace hostrix
