// The HTTP/1.0 and HTTP/1.1 client (RFC 2616): the client component, its exchange of one
// request record and one response record, and the operations that send a request, read the
// reply and decide what the reply means (redirect, authorization retry, body, failure).
//
// The operations are spread by role over IdHTTP.cpp (object), IdHTTPRequestSending.cpp,
// IdHTTPResponseReading.cpp, IdHTTPReplyEvaluation.cpp and IdHTTPRequestCycle.cpp.
#pragma once

#include "core/Streams.h"
#include "http/IdAuthentication.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdURI.h"
#include "ssl/IdSSLOpenSSL.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

class TIdCookieManager;
class TIdCustomHTTP;

enum TIdHTTPMethod
{
    hmHead,
    hmGet,
    hmPost,
    hmOptions,
    hmTrace,
    hmPut,
    hmDelete,
    hmConnect
};

enum TIdHTTPProtocolVersion
{
    pv1_0,
    pv1_1
};

// Where the socket of a request goes.
enum TIdHTTPConnectionKind
{
    ckDirect,    // plain connection to the target
    ckDirectTLS, // TLS connection to the target
    ckProxy,     // plain connection to the proxy
    ckProxyTLS   // TLS to the target through a CONNECT tunnel of the proxy
};

// What a reply means for its request.
enum TIdHTTPNextStep
{
    nsFollow,         // send again: a redirect was accepted, or an error came on a lost connection
    nsDone,           // the request is complete
    nsUndefined,      // a 2xx reply on a connection that is gone
    nsRetryAuthorized // send the challenged URL again with the new authorization
};

enum TIdHTTPOption
{
    hoInProcessAuth,     // answer an accepted challenge at once, within the same request
    hoKeepOrigProtocol,  // stored only
    hoForceEncodeParams, // stored only
};

// A small set of TIdHTTPOption values.
class TIdHTTPOptions
{
public:
    TIdHTTPOptions() = default;
    TIdHTTPOptions(std::initializer_list<TIdHTTPOption> items)
    {
        for (TIdHTTPOption item : items) {
            Include(item);
        }
    }
    bool Contains(TIdHTTPOption item) const { return (bits_ & Bit(item)) != 0; }
    void Include(TIdHTTPOption item) { bits_ |= Bit(item); }
    void Exclude(TIdHTTPOption item) { bits_ &= ~Bit(item); }
    bool operator==(const TIdHTTPOptions&) const = default;

private:
    static unsigned Bit(TIdHTTPOption item) { return 1u << static_cast<unsigned>(item); }
    unsigned bits_ = 0;
};

// How the body of a reply is delimited (RFC 9112 section 6.3).
enum TIdHTTPBodyFraming
{
    bfNone,       // no body: a reply to HEAD, 1xx, 204, 304, or "Content-Length: 0"
    bfChunked,    // transfer codings that end in one "chunked", whatever "Content-Length" says
    bfCounted,    // "Content-Length" bytes (one value, or a list of that value)
    bfUntilClose, // up to the close: no length, or codings that do not end in chunked
    bfInvalid     // "Content-Length" is no single number: the end cannot be known
};

// Bounds of one header block of a reply, and of the trailer block of a chunked body, as a
// whole (each line is also bounded by MaxLineLength): the bytes of its lines without their
// line ends, and the number of its lines. Passing one fails like an over-long line. These
// are the defaults of a client's MaxHeaderSize and MaxHeaderLines.
inline constexpr std::int64_t MaxHeaderBlockSize = 256 * 1024;
inline constexpr int MaxHeaderBlockLines = 1000;
// The interim (1xx) replies passed over before a final reply; one more fails the request.
inline constexpr int MaxInterimReplies = 20;

// The version text of the request line, indexed by TIdHTTPProtocolVersion.
extern const std::array<const char*, 2> ProtocolVersionText;

using TIdHTTPOnRedirectEvent =
    std::function<void(TComponent* Sender, std::string& dest, int& NumRedirect, bool& Handled,
                       TIdHTTPMethod& VMethod)>;
using TIdOnSelectAuthorization = std::function<void(
    TComponent* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList& AuthInfo)>;
using TIdOnAuthorization =
    std::function<void(TComponent* Sender, TIdAuthentication* Authentication, bool& Handled)>;
class TIdHTTPResponse;
using TIdHTTPOnHeadersReadEvent =
    std::function<void(TComponent* Sender, TIdHTTPResponse& AResponse)>;

// The request record of an exchange.
class TIdHTTPRequest : public TIdRequestHeaderInfo
{
public:
    explicit TIdHTTPRequest(TIdCustomHTTP* AClient) : Client(AClient) {}

    std::string ClassName() const override { return "TIdHTTPRequest"; }

    TIdCustomHTTP* Client;
    // The caller's URL (or a redirect's), rewritten into the request-URI of the request line.
    std::string RequestUri;
    TIdHTTPMethod Verb = hmGet;
    TStream* BodySource = nullptr; // not owned
    TIdHTTPConnectionKind ConnectionKind = ckDirect;
};

// The response record of an exchange; reused for every reply of the client.
class TIdHTTPResponse : public TIdResponseHeaderInfo
{
public:
    explicit TIdHTTPResponse(TIdCustomHTTP* AClient) : Client(AClient) {}

    std::string ClassName() const override { return "TIdHTTPResponse"; }

    // Takes the code (the second blank-separated token of StatusLine) into StatusCode and
    // gives it; -1 when there is none or it is no integer.
    std::int32_t ParseStatusCode();
    // Whether the connection may carry the next request: it must still be open, and the
    // client's ProtocolVersion (not the reply's) decides how "Connection" and
    // "Proxy-Connection" are read. Never after an interim (1xx) reply taken as final, nor
    // after a reply whose end was not found unambiguously (both "Transfer-Encoding" and
    // "Content-Length", an invalid "Content-Length", a body that runs to the close).
    bool ConnectionReusable();
    // How this reply's body is delimited, by RequestVerb, StatusCode and the header fields.
    TIdHTTPBodyFraming BodyFraming() const;
    // Whether StatusLine has the form "HTTP/<version> <three digits>[ <reason>]".
    bool StatusLineValid() const;

    TIdCustomHTTP* Client;
    std::string StatusLine; // as read, without its line end
    std::int32_t StatusCode = -1;
    TStream* BodySink = nullptr; // not owned; no body is read without one
    // The method of the request this reply answers: a reply to HEAD has no body.
    TIdHTTPMethod RequestVerb = hmGet;

    // What the header lines say of the body's framing ("Transfer-Encoding" present and
    // ending in chunked; the "Content-Length", -1 when absent, -2 when invalid), read again
    // only when the lines have changed: a reply is asked several times.
    struct HeaderFraming
    {
        std::uint64_t changeCount = 0;
        bool known = false;
        bool transferCoded = false;
        bool chunked = false;
        std::int64_t length = -1;
    };
    const HeaderFraming& Framing() const;

private:
    mutable HeaderFraming framing_;
};

// One request/response pair of a client.
class TIdHTTPProtocol
{
public:
    explicit TIdHTTPProtocol(TIdCustomHTTP* AClient);
    ~TIdHTTPProtocol();
    TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
    TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;

    // Reads the header lines up to the empty line into the response's HeaderLines and
    // parses them. A peer that closes after the first header line ends the block there; a
    // block beyond the client's MaxHeaderSize or MaxHeaderLines raises
    // EIdReadLnMaxLineLengthExceeded.
    void ReadHeaderBlock();
    // Reads the response's body into a scratch stream and drops it.
    void DrainResponseBody();
    // Decides what the reply in the response record means for the request.
    TIdHTTPNextStep EvaluateResponse();
    // Raises EIdHTTPProtocolException with the reply's code, status line and the body text
    // that comes within 2000 ms.
    [[noreturn]] void RaiseResponseError();

    TIdCustomHTTP* Client;
    std::unique_ptr<TIdHTTPRequest> ExchangeRequest;
    std::unique_ptr<TIdHTTPResponse> ExchangeResponse;
};

class TIdCustomHTTP : public TIdTCPClient
{
public:
    explicit TIdCustomHTTP(TComponent* AOwner = nullptr);
    ~TIdCustomHTTP() override;

    // --- Object

    TIdCookieManager* CookieManager() const { return cookieManager_; }
    // Frees a store that the client made itself, takes `AManager` (or none) and watches for
    // its destruction. Assigning the present store again changes nothing.
    void SetCookieManager(TIdCookieManager* AManager);
    TIdHTTPRequest& Request() { return *CurrentExchange->ExchangeRequest; }
    // Copies `ARequest` by the copy rules of the request records.
    void SetRequest(const TIdRequestHeaderInfo& ARequest) { Request().Assign(ARequest); }
    TIdHTTPResponse& LastResponse() { return *CurrentExchange->ExchangeResponse; }

    // Also write the value into TargetUrl (the port as decimal text).
    void ChangeHost(const std::string& AHost) override;
    void ChangePort(int APort) override;
    // Raises OnDisconnected, frees a completed request scheme and restarts the proxy scheme.
    void NotifyDisconnected() override;

    // --- Request cycle

    // Runs one request to its end: redirects, authorization retries, the body into `ASink`.
    // Neither stream is owned.
    virtual void PerformRequest(TIdHTTPMethod AMethod, const std::string& AUrl, TStream* ASource,
                                TStream* ASink);
    // A HEAD request for `AUrl` without body streams.
    void SendHeadRequest(const std::string& AUrl);
    // ConnectAndSend, then the reply's first line. A safe request without a body that was
    // sent on a reused connection which the peer closed (or reset) before any reply byte
    // is sent once more on a new connection.
    std::string SendAndReadStatusLine(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);

    // --- Request preparation and sending

    // Merges the request's URL into TargetUrl and derives the request-URI, credentials,
    // content length and "Host" value.
    void ApplyRequestUrl(TIdHTTPRequest& ARequest);
    // Sets Host and Port for the socket (target or proxy) and the TLS pass-through switch.
    TIdHTTPConnectionKind SelectEndpoint();
    // Connects (or reuses the connection) and writes the request head and body.
    void ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    // Closes a connection that `AResponse` does not allow to reuse, notices a peer that
    // closed an idle connection, and connects when not connected.
    void EnsureConnected(TIdHTTPResponse& AResponse);
    // Writes the request line and header block of `AExchange` in one piece; with a URL, the
    // cookies for it go along.
    void WriteRequestHead(TIdHTTPProtocol& AExchange, TIdURI* AUrl);
    // Sets the "Cookie" line of `ARequest` from the cookie store.
    void AttachRequestCookies(TIdURI& AUrl, TIdHTTPRequest& ARequest);

    // --- Response reading

    // Reads the body of `AResponse` into its BodySink as BodyFraming says. A body that the
    // peer cuts short keeps what came and raises EIdConnClosedGracefully.
    void ReadResponseBody(TIdHTTPResponse& AResponse);
    // Reads one chunk-size line (RFC 9112 section 7.1): the hexadecimal size before any
    // extension. A line that holds no such size raises EIdException.
    std::int64_t ReadChunkSize();

    // --- Reply evaluation

    virtual bool HandleServerChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    virtual bool HandleProxyChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    // Whether the redirect to `ADest` is followed: HandleRedirects, or what OnRedirect says.
    virtual bool ConfirmRedirect(std::string& ADest, TIdHTTPMethod& AMethod, int ACount);
    // Hands the reply's "Set-cookie" and "Set-cookie2" values to the cookie store, making
    // one first when allowed.
    void StoreResponseCookies(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    // Whether the present pass of the request goes to a URL that an earlier pass of the same
    // request went to: its redirects go round in a loop.
    bool UrlRequestedBefore() const { return urlRequestedBefore_; }

    // --- Settings and state

    bool OwnsCookieStore = false;
    std::int32_t ServerAuthAttempts = 0;
    std::int32_t ProxyAuthAttempts = 0;
    std::int32_t AuthRetries = 3;
    bool AllowCookies = true;
    TIdHTTPProtocolVersion ProtocolVersion = pv1_1;
    std::int32_t RedirectsSoFar = 0;
    std::int32_t RedirectMaximum = 15;
    bool HandleRedirects = false;
    // Bounds of each header block (and chunked trailer block) that the client reads.
    std::int64_t MaxHeaderSize = MaxHeaderBlockSize;
    std::int32_t MaxHeaderLines = MaxHeaderBlockLines;
    TIdHTTPOptions HTTPOptions{hoForceEncodeParams};
    std::unique_ptr<TIdURI> TargetUrl;
    std::unique_ptr<TIdHTTPProtocol> CurrentExchange;
    std::unique_ptr<TIdProxyConnectionInfo> ProxyParams;

    TIdHTTPOnRedirectEvent OnRedirect;
    TIdOnSelectAuthorization OnSelectAuthorization;
    TIdOnSelectAuthorization OnSelectProxyAuthorization;
    TIdOnAuthorization OnAuthorization;
    TIdOnAuthorization OnProxyAuthorization;
    // Raised for every reply whose status line and header block were read (interim, redirect
    // and proxy replies included), before the client decides what the reply means.
    TIdHTTPOnHeadersReadEvent OnHeadersRead;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Sends CONNECT requests until the proxy answers 200 (or the evaluation raises).
    void OpenTunnel(TIdHTTPRequest& ARequest);
    // The loop of asking the caller shared by both challenge handlers.
    bool RunAuthSteps(TIdAuthentication& AScheme, std::string& AUsername, std::string& APassword,
                      const TIdOnAuthorization& AEvent, TIdHTTPRequest* ABasicFlagOwner);

    TIdCookieManager* cookieManager_ = nullptr;
    // The URLs that the passes of the current request went to, and whether the present
    // pass went to one of them before.
    std::vector<std::string> requestedUrls_;
    bool urlRequestedBefore_ = false;
    // Set when a redirect to another origin dropped the caller's credentials.
    bool credentialsDropped_ = false;
};

// The published HTTP client.
class TIdHTTP : public TIdCustomHTTP
{
public:
    using TIdCustomHTTP::TIdCustomHTTP;
};

} // namespace hostrix
