/// @file
/// The HTTP/1.0 and HTTP/1.1 client (RFC 2616): the client component, its exchange of one
/// request record and one response record, and the operations that send a request, read the
/// reply and decide what the reply means (redirect, authorization retry, body, failure).
///
/// The operations are spread by role over IdHTTP.cpp (object), IdHTTPRequestSending.cpp,
/// IdHTTPResponseReading.cpp, IdHTTPReplyEvaluation.cpp and IdHTTPRequestCycle.cpp.
#pragma once

#include "../core/Streams.h"
#include "../ssl/IdSSLOpenSSL.h"
#include "../tcp/IdIOHandlerSocket.h"
#include "../tcp/IdTCPClient.h"
#include "IdAuthentication.h"
#include "IdHTTPHeaderInfo.h"
#include "IdURI.h"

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

/// The request methods. hmOptions, hmTrace, hmPut and hmDelete need ProtocolVersion pv1_1;
/// hmConnect is what the client sends to a proxy for a tunnel.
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

/// The HTTP version of the request line: "HTTP/1.0" or "HTTP/1.1".
enum TIdHTTPProtocolVersion
{
    pv1_0,
    pv1_1
};

/// Where the socket of a request goes.
enum TIdHTTPConnectionKind
{
    ckDirect,    ///< plain connection to the target
    ckDirectTLS, ///< TLS connection to the target
    ckProxy,     ///< plain connection to the proxy
    ckProxyTLS   ///< TLS to the target through a CONNECT tunnel of the proxy
};

/// What a reply means for its request.
enum TIdHTTPNextStep
{
    nsFollow,    ///< send again: a redirect was accepted, or an error came on a lost connection
    nsDone,      ///< the request is complete
    nsUndefined, ///< a 2xx reply on a connection that is gone
    nsRetryAuthorized ///< send the challenged URL again with the new authorization
};

enum TIdHTTPOption
{
    hoInProcessAuth,     ///< answer an accepted challenge at once, within the same request
    hoKeepOrigProtocol,  ///< stored only
    hoForceEncodeParams, ///< stored only
    /// Compressed bodies, off by default: requests carry "Accept-Encoding: gzip, deflate"
    /// (unless the caller set another value) and bodies coded gzip, x-gzip or deflate reach
    /// the sink decoded, within MaxDecodedBodySize.
    hoDecompress,
};

/// A small set of TIdHTTPOption values.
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

/// How the body of a reply is delimited (RFC 9112 section 6.3).
enum TIdHTTPBodyFraming
{
    bfNone,       ///< no body: a reply to HEAD, 1xx, 204, 304, or "Content-Length: 0"
    bfChunked,    ///< transfer codings that end in one "chunked", whatever "Content-Length" says
    bfCounted,    ///< "Content-Length" bytes (one value, or a list of that value)
    bfUntilClose, ///< up to the close: no length, or codings that do not end in chunked
    bfInvalid     ///< "Content-Length" is no single number: the end cannot be known
};

/// Bounds of one header block of a reply, and of the trailer block of a chunked body, as a
/// whole (each line is also bounded by MaxLineLength): the bytes of its lines without their
/// line ends, and the number of its lines. Passing one fails like an over-long line. These
/// are the defaults of a client's MaxHeaderSize and MaxHeaderLines.
inline constexpr std::int64_t MaxHeaderBlockSize = 256 * 1024;
inline constexpr int MaxHeaderBlockLines = 1000;
/// The default of a client's MaxDecodedBodySize: 1 GiB.
inline constexpr std::int64_t DefaultMaxDecodedBodySize = std::int64_t{1} << 30;
/// The interim (1xx) replies passed over before a final reply; one more fails the request.
inline constexpr int MaxInterimReplies = 20;
/// The empty lines passed over before a status line (RFC 9112 section 2.2: a leading CR LF,
/// or one too many after an interim reply); the line after them is taken as the status line.
inline constexpr int MaxEmptyLinesBeforeStatus = 8;

/// The version text of the request line, indexed by TIdHTTPProtocolVersion.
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
using TIdHTTPOnSelectProxyEvent = std::function<void(TComponent* Sender, const TIdURI& ATarget)>;

/// The request record of an exchange (TIdCustomHTTP::Request()): the header fields of
/// TIdRequestHeaderInfo, which the caller sets, and what the client fills in for each pass.
class TIdHTTPRequest : public TIdRequestHeaderInfo
{
public:
    explicit TIdHTTPRequest(TIdCustomHTTP* AClient) : Client(AClient) {}

    std::string ClassName() const override { return "TIdHTTPRequest"; }

    TIdCustomHTTP* Client;
    /// The caller's URL (or a redirect's), rewritten into the request-URI of the request line.
    std::string RequestUri;
    TIdHTTPMethod Verb = hmGet;
    TStream* BodySource = nullptr; ///< not owned
    TIdHTTPConnectionKind ConnectionKind = ckDirect;
};

/// The response record of an exchange (TIdCustomHTTP::LastResponse()); reused for every reply
/// of the client. The header fields are those of TIdResponseHeaderInfo (Server, Location,
/// ContentType...); every line as received is in HeaderLines().
class TIdHTTPResponse : public TIdResponseHeaderInfo
{
public:
    explicit TIdHTTPResponse(TIdCustomHTTP* AClient) : Client(AClient) {}

    std::string ClassName() const override { return "TIdHTTPResponse"; }

    /// Takes the code (the second blank-separated token of StatusLine) into StatusCode and
    /// gives it; -1 when there is none or it is no integer.
    std::int32_t ParseStatusCode();
    /// Whether the connection may carry the next request: it must still be open, and the
    /// client's ProtocolVersion (not the reply's) decides how "Connection" and
    /// "Proxy-Connection" are read. Never after an interim (1xx) reply taken as final, nor
    /// after a reply whose end was not found unambiguously (both "Transfer-Encoding" and
    /// "Content-Length", an invalid "Content-Length", a body that runs to the close).
    bool ConnectionReusable();
    /// How this reply's body is delimited, by RequestVerb, StatusCode and the header fields.
    TIdHTTPBodyFraming BodyFraming() const;
    /// Whether StatusLine has the form "HTTP/<version> <three digits>[ <reason>]".
    bool StatusLineValid() const;

    TIdCustomHTTP* Client;
    std::string StatusLine;       ///< as read, without its line end
    std::int32_t StatusCode = -1; ///< the reply's code; -1 before a reply or without one
    TStream* BodySink = nullptr;  ///< not owned; no body is read without one
    /// The method of the request this reply answers: a reply to HEAD has no body.
    TIdHTTPMethod RequestVerb = hmGet;

    /// What the header lines say of the body's framing ("Transfer-Encoding" present and
    /// ending in chunked; the "Content-Length", -1 when absent, -2 when invalid), read again
    /// only when the lines have changed: a reply is asked several times.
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

/// One request/response pair of a client.
class TIdHTTPProtocol
{
public:
    explicit TIdHTTPProtocol(TIdCustomHTTP* AClient);
    ~TIdHTTPProtocol();
    TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
    TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;

    /// Reads the header lines up to the empty line into the response's HeaderLines and
    /// parses them. A peer that closes after the first header line ends the block there; a
    /// block beyond the client's MaxHeaderSize or MaxHeaderLines raises
    /// EIdReadLnMaxLineLengthExceeded.
    void ReadHeaderBlock();
    /// Reads the response's body into a scratch stream and drops it.
    void DrainResponseBody();
    /// Decides what the reply in the response record means for the request.
    TIdHTTPNextStep EvaluateResponse();
    /// Raises EIdHTTPProtocolException with the reply's code, status line and the body text
    /// that comes within 2000 ms.
    [[noreturn]] void RaiseResponseError();

    TIdCustomHTTP* Client;
    std::unique_ptr<TIdHTTPRequest> ExchangeRequest;
    std::unique_ptr<TIdHTTPResponse> ExchangeResponse;
};

/// The HTTP/1.0 and HTTP/1.1 client; programs use its published form TIdHTTP.
///
/// One client runs one request at a time, blocking the calling thread until the request has
/// ended: PerformRequest for any method, SendHeadRequest for HEAD. Between requests the client
/// keeps its connection (when the reply allows it), its cookie store, its target URL and its
/// request record, so the next request goes out with the same header fields.
///
/// Time-outs: ReadTimeout (milliseconds, inherited from TIdTCPConnection) bounds the connect
/// and each single wait for bytes of a reply; 0, the default, waits without limit.
///
/// Failures raise exceptions of the EIdException tree; the request is then over and a
/// connection in an unknown state is closed. LastResponse() keeps the last reply read.
///
/// Thread-safety: a client belongs to one thread at a time. Several clients may run at once on
/// different threads; they may share a TIdCookieManager.
class TIdCustomHTTP : public TIdTCPClient
{
public:
    /// A client with default settings: HTTP/1.1, no redirects followed, cookies kept.
    explicit TIdCustomHTTP(TComponent* AOwner = nullptr);
    /// Closes the connection and frees what the client owns (a store it made itself).
    ~TIdCustomHTTP() override;

    // --- Object

    /// The cookie store in use; null until the first reply when none was assigned.
    TIdCookieManager* CookieManager() const { return cookieManager_; }
    /// Frees a store that the client made itself, takes `AManager` (or none) and watches for
    /// its destruction. Assigning the present store again changes nothing.
    void SetCookieManager(TIdCookieManager* AManager);
    /// The request record: the header fields the next request sends (Accept, UserAgent,
    /// ContentType, Username/Password, CustomHeaders...). It keeps its values between requests.
    TIdHTTPRequest& Request() { return *CurrentExchange->ExchangeRequest; }
    /// Copies `ARequest` by the copy rules of the request records.
    void SetRequest(const TIdRequestHeaderInfo& ARequest) { Request().Assign(ARequest); }
    /// The record of the last reply read: StatusCode, StatusLine, Server, Location,
    /// ContentType, every header line in HeaderLines()... Also after a request that failed
    /// once its reply's header block was read.
    TIdHTTPResponse& LastResponse() { return *CurrentExchange->ExchangeResponse; }

    /// Also write the value into TargetUrl (the port as decimal text).
    void ChangeHost(const std::string& AHost) override;
    void ChangePort(int APort) override;
    /// Raises OnDisconnected, frees a completed request scheme and restarts the proxy scheme.
    void NotifyDisconnected() override;

    // --- Request cycle

    /// Runs one request to its end: redirects, authorization retries, the body into `ASink`.
    /// Neither stream is owned.
    ///
    /// @param AMethod the method; hmPost and hmPut send `ASource` from its start as the body
    ///     (an empty body when it is null) with its size as "Content-Length".
    /// @param AUrl an http:// or https:// URL; a relative one is resolved against the URL of
    ///     the previous request (RFC 3986 section 5.2).
    /// @param ASource the body to send, or null.
    /// @param ASink where the reply's body goes, from its position on; null reads no body.
    ///     A redirect that is followed empties it back to that position first.
    /// @throws EIdHTTPProtocolException a reply that ends the request as a failure (4xx, 5xx,
    ///     an unanswered challenge, a refused redirect, no HTTP status line).
    /// @throws EIdSocketError the host does not resolve (11001), the connection is refused
    ///     or reset.
    /// @throws EIdReadTimeout nothing arrived within ReadTimeout ms while a reply was awaited.
    /// @throws EIdConnectTimeout the connect did not end within ReadTimeout ms.
    /// @throws EIdConnClosedGracefully the server closed before the reply or its body ended
    ///     (what came of the body stays in `ASink`).
    /// @throws EIdReadLnMaxLineLengthExceeded a reply line or header block beyond the bounds.
    /// @throws EIdUnknownProtocol a URL of another scheme than http or https.
    /// @throws EIdIOHandlerPropInvalid an https URL without a TIdSSLIOHandlerSocket installed.
    /// @throws EIdOSSLConnectError the TLS handshake or the certificate check failed.
    /// @throws EIdSocksError a SOCKS proxy refused the connection.
    virtual void PerformRequest(TIdHTTPMethod AMethod, const std::string& AUrl, TStream* ASource,
                                TStream* ASink);
    /// A HEAD request for `AUrl` without body streams; raises as PerformRequest does. The
    /// reply is in LastResponse().
    void SendHeadRequest(const std::string& AUrl);
    /// ConnectAndSend, then the reply's first line. A safe request without a body that was
    /// sent on a reused connection which the peer closed (or reset) before any reply byte
    /// is sent once more on a new connection.
    std::string SendAndReadStatusLine(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);

    // --- Request preparation and sending

    /// Merges the request's URL into TargetUrl and derives the request-URI, credentials,
    /// content length and "Host" value.
    void ApplyRequestUrl(TIdHTTPRequest& ARequest);
    /// Sets Host and Port for the socket (target or proxy) and the TLS pass-through switch.
    TIdHTTPConnectionKind SelectEndpoint();
    /// Connects (or reuses the connection) and writes the request head and body.
    void ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    /// Closes a connection that `AResponse` does not allow to reuse, notices a peer that
    /// closed an idle connection, and connects when not connected.
    void EnsureConnected(TIdHTTPResponse& AResponse);
    /// Writes the request line and header block of `AExchange` in one piece; with a URL, the
    /// cookies for it go along.
    void WriteRequestHead(TIdHTTPProtocol& AExchange, TIdURI* AUrl);
    /// Sets the "Cookie" line of `ARequest` from the cookie store.
    void AttachRequestCookies(TIdURI& AUrl, TIdHTTPRequest& ARequest);

    // --- Response reading

    /// Reads the body of `AResponse` into its BodySink as BodyFraming says. A body that the
    /// peer cuts short keeps what came and raises EIdConnClosedGracefully. With hoDecompress
    /// and `ADecode`, a body coded gzip, x-gzip or deflate (or a list of them) goes into the
    /// sink decoded, and the work events count decoded bytes; one that does not decode
    /// raises EIdHTTPDecodeError, one whose decoded size would pass MaxDecodedBodySize
    /// raises EIdHTTPDecodedSizeExceeded, and either closes the connection. Where the body
    /// ends is decided by its coded bytes on the wire, as without decoding.
    void ReadResponseBody(TIdHTTPResponse& AResponse, bool ADecode = true);
    /// While a coded body is decoded, the wire bytes of the connection are not reported: the
    /// decoded bytes are, in their place.
    void ReportWork(TWorkMode AWorkMode, std::int32_t ACount) override;
    /// Reads one chunk-size line (RFC 9112 section 7.1): the hexadecimal size before any
    /// extension. A line that holds no such size raises EIdException.
    std::int64_t ReadChunkSize();
    /// Reads the status line of a reply, passing over up to MaxEmptyLinesBeforeStatus empty
    /// lines before it.
    std::string ReadStatusLine();

    // --- Reply evaluation

    virtual bool HandleServerChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    virtual bool HandleProxyChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    /// Whether the redirect to `ADest` is followed: HandleRedirects, or what OnRedirect says.
    virtual bool ConfirmRedirect(std::string& ADest, TIdHTTPMethod& AMethod, int ACount);
    /// Hands the reply's "Set-cookie" and "Set-cookie2" values to the cookie store, making
    /// one first when allowed.
    void StoreResponseCookies(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
    /// Whether the present pass of the request goes to a URL that an earlier pass of the same
    /// request went to: its redirects go round in a loop.
    bool UrlRequestedBefore() const { return urlRequestedBefore_; }

    // --- Settings and state

    /// Whether the client made its cookie store itself (and frees it).
    bool OwnsCookieStore = false;
    /// Challenges of the server (401) and of the proxy (407) answered in the present request.
    std::int32_t ServerAuthAttempts = 0;
    std::int32_t ProxyAuthAttempts = 0;
    /// How many challenges of each kind one request answers before it fails.
    std::int32_t AuthRetries = 3;
    /// Whether the client makes a cookie store on the first reply when none is assigned, and
    /// files the replies' cookies in it.
    bool AllowCookies = true;
    /// The version of the request line; it also decides how "Connection" is read.
    TIdHTTPProtocolVersion ProtocolVersion = pv1_1;
    /// The passes of the present request so far (each redirect adds one).
    std::int32_t RedirectsSoFar = 0;
    /// The most replies one request reads when it follows redirects; at the limit the
    /// redirect reply ends the request, with its target in LastResponse().Location.
    std::int32_t RedirectMaximum = 15;
    /// Whether 3xx replies (but 304) are followed to their "Location" (resolved against the
    /// URL they answered, RFC 3986 section 5.2). Off: a redirect ends the request as it came.
    /// Credentials do not follow a redirect to another origin.
    bool HandleRedirects = false;
    /// Bounds of each header block (and chunked trailer block) that the client reads: bytes
    /// without line ends, and lines. Passing one raises EIdReadLnMaxLineLengthExceeded.
    std::int64_t MaxHeaderSize = MaxHeaderBlockSize;
    std::int32_t MaxHeaderLines = MaxHeaderBlockLines;
    /// With hoDecompress: the most bytes that a decoded body may take (below 0 counts as 0).
    std::int64_t MaxDecodedBodySize = DefaultMaxDecodedBodySize;
    TIdHTTPOptions HTTPOptions{hoForceEncodeParams};
    /// The URL of the present (or last) request, merged from the URLs given.
    std::unique_ptr<TIdURI> TargetUrl;
    std::unique_ptr<TIdHTTPProtocol> CurrentExchange;
    /// The HTTP proxy: when ProxyServer() is set, every request goes through it (https
    /// targets through a CONNECT tunnel), with its credentials.
    std::unique_ptr<TIdProxyConnectionInfo> ProxyParams;

    /// Raised before a redirect is followed (or not): the handler may change the target and
    /// the method (a POST answered by 303 becomes a GET only when it sets hmGet) and decide
    /// with `Handled` whether to follow; a refused redirect raises EIdHTTPProtocolException.
    TIdHTTPOnRedirectEvent OnRedirect;
    /// Raised with the server's challenges before a scheme is made; may choose another
    /// scheme class.
    TIdOnSelectAuthorization OnSelectAuthorization;
    TIdOnSelectAuthorization OnSelectProxyAuthorization;
    /// Raised when a challenge needs credentials: the handler fills the scheme's user name
    /// and password and sets `Handled`, or the request fails with the 401 (407) reply. Without
    /// a handler, a challenge ends the request.
    TIdOnAuthorization OnAuthorization;
    TIdOnAuthorization OnProxyAuthorization;
    /// Raised for every reply whose status line and header block were read (interim, redirect
    /// and proxy replies included), before the client decides what the reply means.
    TIdHTTPOnHeadersReadEvent OnHeadersRead;
    /// Raised before every connection's endpoint is chosen, with the URL it is for (each
    /// redirect's included): a handler may set ProxyParams, and the SOCKS settings of the I/O
    /// handler, for that URL. A handler that changes the SOCKS settings closes a connection
    /// made with the old ones.
    TIdHTTPOnSelectProxyEvent OnSelectProxy;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    /// Reads the body as `AFraming` says into `ASink`, bytes as they come on the wire.
    void ReadBodyFraming(TIdHTTPResponse& AResponse, TIdHTTPBodyFraming AFraming, TStream* ASink);
    /// Sends CONNECT requests until the proxy answers 200 (or the evaluation raises).
    void OpenTunnel(TIdHTTPRequest& ARequest);
    /// The loop of asking the caller shared by both challenge handlers.
    bool RunAuthSteps(TIdAuthentication& AScheme, std::string& AUsername, std::string& APassword,
                      const TIdOnAuthorization& AEvent, TIdHTTPRequest* ABasicFlagOwner);

    TIdCookieManager* cookieManager_ = nullptr;
    /// The URLs that the passes of the current request went to, and whether the present
    /// pass went to one of them before.
    std::vector<std::string> requestedUrls_;
    bool urlRequestedBefore_ = false;
    /// Set when a redirect to another origin dropped the caller's credentials.
    bool credentialsDropped_ = false;
    /// Set while ReadResponseBody decodes a coded body.
    bool decodingBody_ = false;
};

/// The published HTTP client: TIdCustomHTTP with nothing added.
///
/// @code
/// hostrix::TIdHTTP http;
/// http.ReadTimeout = 10000; // ms
/// http.HandleRedirects = true;
/// hostrix::TStringStream body;
/// http.PerformRequest(hostrix::hmGet, "http://127.0.0.1:8080/", nullptr, &body);
/// std::cout << http.LastResponse().StatusCode << ' ' << body.DataString();
/// @endcode
class TIdHTTP : public TIdCustomHTTP
{
public:
    using TIdCustomHTTP::TIdCustomHTTP;
};

} // namespace hostrix
