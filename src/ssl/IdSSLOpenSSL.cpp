/*
 * Runs TLS with OpenSSL over the socket of a client I/O handler. EstablishConnection opens the TCP
 * connection and hands over to StartTLS, which takes a context, ties a new session to the socket
 * through a custom BIO and drives the handshake on a non-blocking socket. ReceiveRaw, SendRaw and
 * AwaitReadable then move the data, waiting in WaitSocket when OpenSSL asks for it, and fall back
 * to the plain socket while there is no session. A failed read stays in pendingError_ until
 * FreeSession clears it. Contexts are shared between handlers through a small locked cache.
 */
#include "ssl/IdSSLOpenSSL.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>

namespace hostrix {

namespace {

// The socket BIO of a session. OpenSSL's own writes with write(2), which raises SIGPIPE on a
// peer that reset; this one goes through the socket stack, whose sends never do.
int SocketBioRead(BIO* ABio, char* AOut, int ALength)
{
    auto* state = static_cast<TIdSSLSocketState*>(BIO_get_data(ABio));
    // OpenSSL looks at these flags after a failed read to tell "try again" from a real failure, so
    // a flag left by an earlier call must not survive into this one.
    BIO_clear_retry_flags(ABio);
    const int n = state->Socket->ReceiveData(AOut, ALength, 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        state->PeerClosed = true;
        return 0;
    }
    // The number is fetched straight after the failing receive, before another socket call can
    // replace it. WSAEWOULDBLOCK becomes a retry, which surfaces as SSL_ERROR_WANT_READ; any other
    // number is kept in the state, because OpenSSL itself only reports SSL_ERROR_SYSCALL.
    const int error = SocketStack->SockLastError();
    if (error == WSAEWOULDBLOCK) {
        BIO_set_retry_read(ABio);
    } else {
        state->Error = error;
    }
    return -1;
}

int SocketBioWrite(BIO* ABio, const char* AData, int ALength)
{
    auto* state = static_cast<TIdSSLSocketState*>(BIO_get_data(ABio));
    BIO_clear_retry_flags(ABio);
    const int n = state->Socket->SendData(AData, ALength, 0);
    if (n >= 0) {
        return n;
    }
    const int error = SocketStack->SockLastError();
    if (error == WSAEWOULDBLOCK) {
        BIO_set_retry_write(ABio);
    } else {
        state->Error = error;
    }
    return -1;
}

// OpenSSL sends its BIO requests here. The flush has to succeed although nothing is buffered,
// since the handshake treats a failed flush as a failed write.
long SocketBioControl(BIO* ABio, int ACommand, long, void*)
{
    switch (ACommand) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        // Tells OpenSSL that a read of 0 was the peer's close.
        return static_cast<TIdSSLSocketState*>(BIO_get_data(ABio))->PeerClosed ? 1 : 0;
    default:
        return 0;
    }
}

// Builds the method table once per process, whichever thread comes first, and keeps it for later
// sessions. If it could not be allocated the result is null, which StartTLS turns into
// EIdOSSLDataBindingError.
BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* method = nullptr;
    static std::once_flag made;
    std::call_once(made, [] {
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hostrix socket");
        if (method != nullptr) {
            BIO_meth_set_read(method, SocketBioRead);
            BIO_meth_set_write(method, SocketBioWrite);
            BIO_meth_set_ctrl(method, SocketBioControl);
        }
    });
    return method;
}

// True when the TLS call did not fail but needs the socket to become readable or writable first.
// Either direction can follow from either call: a read may have to write, and the reverse.
bool IsWait(int ASSLError)
{
    return ASSLError == SSL_ERROR_WANT_READ || ASSLError == SSL_ERROR_WANT_WRITE;
}

std::string WithReason(const char* AText, const std::string& AReason)
{
    return AReason.empty() ? std::string(AText) : std::string(AText) + "\n" + AReason;
}

// The name that SNI carries and the certificate is checked against: without the one
// trailing dot of an absolute name (RFC 6066 section 3), and an IPv6 address without its
// brackets.
std::string NameToVerify(const std::string& APeerHost)
{
    if (TIdStack::IsIPv6Address(TIdStack::WithoutBrackets(APeerHost))) {
        return TIdStack::WithoutBrackets(APeerHost);
    }
    // "example.com." becomes "example.com". A lone "." becomes empty, which the callers treat like
    // a missing host name.
    if (!APeerHost.empty() && APeerHost.back() == '.') {
        return APeerHost.substr(0, APeerHost.size() - 1);
    }
    return APeerHost;
}

struct TBioDeleter
{
    void operator()(BIO* ABio) const { BIO_free(ABio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioDeleter>;

// What OpenSSL printed into a memory BIO.
std::string BioText(BIO* ABio)
{
    // The pointer leads into the BIO's own memory, so the text is copied out before the caller
    // releases the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(ABio, &data);
    return size > 0 && data != nullptr ? std::string(data, static_cast<std::size_t>(size))
                                       : std::string();
}

std::string NameText(const X509_NAME* AName)
{
    TBioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || X509_NAME_print_ex(bio.get(), AName, 0, XN_FLAG_RFC2253) < 0) {
        return {};
    }
    return BioText(bio.get());
}

// Takes the last commonName of the subject or issuer when there are several, and gives an empty
// text when there is none or it does not convert to UTF-8.
std::string CommonName(const X509_NAME* AName)
{
    int last = -1;
    // Each search begins after the index it is given, so -1 starts at the first entry and passing
    // the last hit moves on to the next.
    for (int at = X509_NAME_get_index_by_NID(AName, NID_commonName, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(AName, NID_commonName, at)) {
        last = at;
    }
    if (last < 0) {
        return {};
    }
    // OpenSSL allocates this buffer. It has to go back through OPENSSL_free, and only after the
    // text has been copied.
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(AName, last)));
    if (length < 0) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    // Control characters in a certificate could break up a log line or a terminal, so "a", line
    // feed, "b" becomes "a?b". The cast matters: with a signed char the UTF-8 bytes from 0x80 up
    // would be negative and be replaced too.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return text;
}

// Lists the subjectAltName entries as OpenSSL prints them, type first, as in "DNS:example.com". A
// certificate without the extension gives an empty list, and an entry that cannot be printed is
// left out.
std::vector<std::string> AltNames(X509* ACertificate)
{
    std::vector<std::string> names;
    auto* all = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(ACertificate, NID_subject_alt_name, nullptr, nullptr));
    if (all == nullptr) {
        return names;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(all); ++i) {
        TBioPtr bio(BIO_new(BIO_s_mem()));
        if (bio != nullptr && GENERAL_NAME_print(bio.get(), sk_GENERAL_NAME_value(all, i)) > 0) {
            names.push_back(BioText(bio.get()));
        }
    }
    GENERAL_NAMES_free(all);
    return names;
}

// Gives 0 for a missing or malformed time. The null check is needed because ASN1_TIME_to_tm takes
// null to mean the current time. Certificate times are UTC, hence timegm; mktime would shift them
// by the local zone.
std::time_t TimeOf(const ASN1_TIME* ATime)
{
    std::tm parts{};
    if (ATime == nullptr || ASN1_TIME_to_tm(ATime, &parts) != 1) {
        return 0;
    }
    return timegm(&parts);
}

std::string SerialText(X509* ACertificate)
{
    TBioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(ACertificate)) < 0) {
        return {};
    }
    return BioText(bio.get());
}

// Formats the digest of the whole encoded certificate as upper-case pairs joined by colons: 32
// bytes give 64 digits and 31 colons, 95 characters. A digest that fails gives an empty text.
std::string Sha256Text(X509* ACertificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(ACertificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += HexDigitsUpper[digest[i] >> 4];
        text += HexDigitsUpper[digest[i] & 0x0f];
    }
    return text;
}

} // namespace

// Gives back the session reference that ResumableSession handed over to this object.
TIdSSLSession::~TIdSSLSession()
{
    SSL_SESSION_free(session_);
}

// Drops one reference only. A context that the cache or a live session still refers to stays
// alive.
void TIdSSLIOHandlerSocket::TContextDeleter::operator()(ssl_ctx_st* AContext) const
{
    SSL_CTX_free(AContext);
}

TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket(TComponent* AOwner) : TIdIOHandlerSocket(AOwner)
{
}

TIdSSLIOHandlerSocket::~TIdSSLIOHandlerSocket()
{
    // Named with its class because virtual dispatch in a destructor stops at this class anyway. It
    // has to run here, while bioState_, which the session's BIO points to, still exists.
    TIdSSLIOHandlerSocket::CloseHandler();
}

void TIdSSLIOHandlerSocket::CloseHandler()
{
    if (ssl_ != nullptr) {
        // SSL_shutdown must not be called during a handshake or after a fatal error, so the
        // close_notify is tried only on an established session with no recorded read failure and a
        // socket that is still connected.
        if (!handshaking_ && pendingError_ == 0 && HandlerConnected()) {
            // RFC 8446 section 6.1: the close_notify; the peer's answer is not awaited.
            // Without SendCloseNotify the session ends as cleanly for OpenSSL, but silently.
            ERR_clear_error();
            SSL_set_quiet_shutdown(ssl_, SendCloseNotify ? 0 : 1);
            SSL_shutdown(ssl_);
        }
        FreeSession();
    }
    TIdIOHandlerSocket::CloseHandler();
}

// Ends the session without sending anything and resets what belongs to it; the socket and the
// context stay. SSL_free also releases the BIO. The calling thread's OpenSSL error queue is
// emptied as well, so a failure text has to be fetched before this call.
void TIdSSLIOHandlerSocket::FreeSession()
{
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    ERR_clear_error();
    pendingError_ = 0;
    pendingReason_.clear();
    handshakeStates_.clear();
    handshaking_ = false;
}

// The way out of a failed set-up or handshake: it calls the base CloseHandler directly, so no TLS
// shutdown is attempted on the unfinished session.
void TIdSSLIOHandlerSocket::Abandon()
{
    FreeSession();
    TIdIOHandlerSocket::CloseHandler();
}

void TIdSSLIOHandlerSocket::EstablishConnection(const std::string& AHost, int APort,
                                                const std::string& ABoundIP, int ABoundPort,
                                                int ABoundPortMin, int ABoundPortMax, int ATimeout)
{
    FreeSession();
    PeerHost = AHost;
    // Zero or a negative time-out means no limit. The value is kept beyond connecting: a later
    // StartTLS from SetPassThrough uses it, and so does ReceiveRaw when it has to wait.
    handshakeTimeout_ = ATimeout > 0 ? ATimeout : TimeoutInfinite;
    // Refused before any connection is opened. StartTLS checks again because SetPassThrough can
    // reach it without coming through here.
    if (!passThrough_ && VerifyPeer && NameToVerify(PeerHost).empty()) {
        throw EIdOSSLConnectError(WithReason(RSOSSLConnectError, RSOSSLNoPeerHost));
    }
    TIdIOHandlerSocket::EstablishConnection(AHost, APort, ABoundIP, ABoundPort, ABoundPortMin,
                                            ABoundPortMax, ATimeout);
    if (!passThrough_) {
        StartTLS();
    }
}

// Switching TLS on over a connected plain socket runs the handshake in place, as protocols that
// upgrade mid-connection need. Switching it off with a session present closes the whole
// connection, not just the TLS layer. Without a connection only the flag changes, and
// EstablishConnection acts on it later.
void TIdSSLIOHandlerSocket::SetPassThrough(bool APassThrough)
{
    if (APassThrough == passThrough_) {
        return;
    }
    passThrough_ = APassThrough;
    if (APassThrough) {
        if (ssl_ != nullptr) {
            CloseHandler();
        }
    } else if (HandlerConnected()) {
        StartTLS();
    }
}

namespace {

// Contexts made before, by their settings: making one (and reading a trust store into it)
// costs more than a handshake on loopback, and a context is shared safely once it is set up.
struct TCachedContext
{
    std::string CAFile;
    std::string CAPath;
    bool Verifies;
    // The cache holds one reference of its own to this context.
    SSL_CTX* Context;
};
// Guards ContextCache() and the references its entries hold.
std::mutex contextCacheLock;
constexpr std::size_t ContextCacheSize = 8;

// Never freed: at the process's end OpenSSL may have cleaned up before static destructors run.
std::vector<TCachedContext>& ContextCache()
{
    static auto* cache = new std::vector<TCachedContext>();
    return *cache;
}

// A reference to the cached context for the settings, or null.
SSL_CTX* CachedContext(const std::string& ACAFile, const std::string& ACAPath, bool AVerifies)
{
    const std::lock_guard<std::mutex> guard(contextCacheLock);
    for (const TCachedContext& entry : ContextCache()) {
        // The reference is taken while the lock is held; otherwise another thread could evict the
        // entry and free the context between the match and its use. The caller owns the new
        // reference.
        if (entry.CAFile == ACAFile && entry.CAPath == ACAPath && entry.Verifies == AVerifies &&
            SSL_CTX_up_ref(entry.Context) == 1) {
            return entry.Context;
        }
    }
    return nullptr;
}

void CacheContext(const std::string& ACAFile, const std::string& ACAPath, bool AVerifies,
                  SSL_CTX* AContext)
{
    // This reference belongs to the cache, and the caller keeps its own. If it cannot be taken,
    // the context simply goes uncached.
    if (SSL_CTX_up_ref(AContext) != 1) {
        return;
    }
    const std::lock_guard<std::mutex> guard(contextCacheLock);
    std::vector<TCachedContext>& cache = ContextCache();
    // The entry added first makes room, however recently it was used: with eight entries cached, a
    // ninth pushes out the first. Handlers and sessions that hold their own references to the
    // evicted context are not affected.
    if (cache.size() >= ContextCacheSize) {
        SSL_CTX_free(cache.front().Context);
        cache.erase(cache.begin());
    }
    cache.push_back({ACAFile, ACAPath, AVerifies, AContext});
}

} // namespace

// Returns a context for the present settings, trying in turn the handler's own, the cache and a
// newly built one. The handler keeps ownership of the result; SSL_new takes a reference for each
// session.
ssl_ctx_st* TIdSSLIOHandlerSocket::Context()
{
    // CAFile, CAPath and VerifyPeer can be changed between connections, so the context is reused
    // only while all three match the values it was taken for.
    if (context_ != nullptr && contextCAFile_ == CAFile && contextCAPath_ == CAPath &&
        contextVerifies_ == VerifyPeer) {
        return context_.get();
    }
    context_.reset();
    SSL_CTX* cached = CachedContext(CAFile, CAPath, VerifyPeer);
    // The substitution works in this direction only. A context made without VerifyPeer may have
    // failed to load its trust store and carries the callback that lets bad chains through, so it
    // must not serve a verifying handler.
    if (cached == nullptr && !VerifyPeer) {
        // A verifying context of the same trust store serves as well: its store loaded, and
        // each connection sets its own checks (StartTLS).
        cached = CachedContext(CAFile, CAPath, true);
    }
    if (cached != nullptr) {
        context_.reset(cached);
        contextCAFile_ = CAFile;
        contextCAPath_ = CAPath;
        contextVerifies_ = VerifyPeer;
        return context_.get();
    }
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        throw EIdOSSLCouldNotLoadSSLLibrary();
    }
    const SSL_METHOD* method = TLS_client_method();
    if (method == nullptr) {
        throw EIdOSSLGetMethodError();
    }
    std::unique_ptr<SSL_CTX, TContextDeleter> context(SSL_CTX_new(method));
    if (context == nullptr || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        ERR_clear_error();
        throw EIdOSSLCreatingContextError();
    }
    // A TCP close without the TLS close reads as the end of the data, as over plain TCP;
    // counted and chunked bodies still notice a reply that was cut short.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Reading ahead lets one receive take several records.
    SSL_CTX_set_read_ahead(context.get(), 1);
    // Many handlers may share the context, so nothing of this handler is stored in it; the
    // callback finds its handler through the session's app data.
    SSL_CTX_set_info_callback(context.get(), InfoCallback);
    // With neither a file nor a directory set, the system's default trust store is used. An empty
    // one of the two is passed as null, OpenSSL's way of saying "not given".
    const int loaded = CAFile.empty() && CAPath.empty()
                           ? SSL_CTX_set_default_verify_paths(context.get())
                           : SSL_CTX_load_verify_locations(
                                 context.get(), CAFile.empty() ? nullptr : CAFile.c_str(),
                                 CAPath.empty() ? nullptr : CAPath.c_str());
    if (VerifyPeer) {
        if (loaded != 1) {
            const std::string reason = FailureReason(SSL_ERROR_SSL);
            ERR_clear_error();
            throw EIdOSSLLoadingRootCertError(WithReason(RSOSSLCouldNotLoadRootCert, reason));
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        // The checks still run, for ConnectionInfo().Verified; a trust store that does not
        // load only makes them fail.
        ERR_clear_error();
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, RecordingVerifyCallback);
    }
    // Added only once it is fully set up, since from here on other threads may use the same
    // context.
    CacheContext(CAFile, CAPath, VerifyPeer, context.get());
    context_ = std::move(context);
    contextCAFile_ = CAFile;
    contextCAPath_ = CAPath;
    contextVerifies_ = VerifyPeer;
    return context_.get();
}

// Creates the session and completes the handshake on the connected socket. Name checks, ALPN and
// the session to resume must all be in place before SSL_connect, which sends the first message
// from them. Later set-up failures and a failed handshake go through Abandon, so the socket is
// closed before the exception leaves.
void TIdSSLIOHandlerSocket::StartTLS()
{
    const std::string name = NameToVerify(PeerHost);
    if (VerifyPeer && name.empty()) {
        // Only the chain could be checked, and any certificate of a trusted CA would pass.
        Abandon();
        throw EIdOSSLConnectError(WithReason(RSOSSLConnectError, RSOSSLNoPeerHost));
    }
    SSL_CTX* context = Context();
    FreeSession();
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr) {
        ERR_clear_error();
        throw EIdOSSLCreatingContextError();
    }
    // InfoCallback and RecordingVerifyCallback get only OpenSSL's objects and find the handler
    // through this pointer, so it has to be set before the handshake starts.
    SSL_set_app_data(ssl_, this);
    // Set for each session because the context may be a verifying one borrowed from the cache. A
    // null callback leaves the context's own in force, which is why a verifying handler must never
    // be given a context with the recording callback.
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, VerifyPeer ? nullptr : RecordingVerifyCallback);
    // Starts afresh so that a close or error of an earlier connection is not reported for this
    // one. It is a member because the BIO keeps a pointer to it for as long as the session lives.
    bioState_ = TIdSSLSocketState{SocketBinding(), false, 0};
    BIO_METHOD* method = SocketBioMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    // On a non-blocking socket the TLS calls return with a wait request instead of blocking, which
    // is what lets WaitSocket apply the time-outs.
    unsigned long nonBlocking = 1;
    if (bio == nullptr ||
        ws2::ioctlsocket(SocketBinding()->OsSocket(), FIONBIO, &nonBlocking) == IdSocketError) {
        // The session does not own the BIO yet, so Abandon would not release it. Freeing null does
        // nothing.
        BIO_free(bio);
        Abandon();
        throw EIdOSSLDataBindingError();
    }
    BIO_set_data(bio, &bioState_);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The session takes over the BIO for both directions with its single reference, so it must not
    // be freed separately from here on.
    SSL_set_bio(ssl_, bio, bio);

    verifyError_ = X509_V_OK;
    nameChecked_ = false;
    if (!name.empty()) {
        const bool dotted = SocketStack->IsIPAddress(name);
        // RFC 6066 section 3: SNI carries host names only, never addresses.
        bool named = dotted || SSL_set_tlsext_host_name(ssl_, name.c_str()) == 1;
        // The subject's commonName is no name of the host (RFC 6125 section 6.4.4 leaves it
        // to the client; browsers no longer take it): only subjectAltName counts.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // An address is compared with the certificate's IP entries and a name with its DNS
        // entries. Either way the comparison becomes part of OpenSSL's chain check, so a mismatch
        // shows up as a verification error.
        nameChecked_ = dotted
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str()) == 1
                           : SSL_set1_host(ssl_, name.c_str()) == 1;
        // Without VerifyPeer a name that cannot be set up for checking does not stop the
        // connection; nameChecked_ stays false and ConnectionInfo then reports it as not verified.
        if (!named || (VerifyPeer && !nameChecked_)) {
            // Fetched before Abandon, which empties the error queue.
            const std::string reason = FailureReason(SSL_ERROR_SSL);
            Abandon();
            throw EIdOSSLConnectError(WithReason(RSOSSLConnectError, reason));
        }
    }

    if (!AlpnProtocols.empty()) {
        // The wire form puts a length byte before each name, hence the limits of 1 to 255. "h2"
        // and "http/1.1" become 2, "h2", 8, "http/1.1": 12 bytes in order of preference.
        std::string wire;
        for (const std::string& protocol : AlpnProtocols) {
            if (protocol.empty() || protocol.size() > 255) {
                Abandon();
                throw EIdOSSLConnectError(WithReason(RSOSSLConnectError, RSOSSLBadAlpnProtocol));
            }
            wire += static_cast<char>(protocol.size());
            wire += protocol;
        }
        // Unlike most of OpenSSL, 0 is success here.
        if (SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned int>(wire.size())) != 0) {
            ERR_clear_error();
            Abandon();
            throw EIdOSSLCreatingContextError();
        }
    }

    if (ResumeSession != nullptr) {
        // A copy: OpenSSL marks the session of a connection that ends without close_notify as
        // no longer resumable, and one such end would cost every later connection a full
        // handshake. TLS 1.1 and later allow resuming it all the same (RFC 5246 section 7.2.1).
        SSL_SESSION* copy = SSL_SESSION_dup(ResumeSession->Handle());
        if (copy == nullptr || SSL_set_session(ssl_, copy) != 1) {
            ERR_clear_error(); // a session of another protocol: a full handshake then
        } else if (ResumeVersionOnly && SSL_SESSION_get_protocol_version(copy) == TLS1_2_VERSION) {
            // Only TLS 1.2 resumes a TLS 1.2 session; offering 1.3 as well would cost a key
            // share for nothing.
            SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
        }
        // SSL_set_session takes its own reference, so the copy is released here whether or not it
        // was accepted.
        SSL_SESSION_free(copy);
    }

    // While this is set, InfoCallback collects states and CloseHandler sends no close_notify.
    handshaking_ = true;
    try {
        for (;;) {
            // SSL_get_error also consults the thread's error queue, so an entry left by earlier
            // work would turn a plain wait into a failure. The other TLS calls below clear it for
            // the same reason.
            ERR_clear_error();
            const int result = SSL_connect(ssl_);
            ReportHandshakeStates();
            if (result == 1) {
                break;
            }
            const int error = SSL_get_error(ssl_, result);
            if (IsWait(error)) {
                // The limit applies to each wait, not to the handshake as a whole; a peer that
                // keeps sending small pieces starts it anew each time.
                if (!WaitSocket(error == SSL_ERROR_WANT_WRITE, handshakeTimeout_)) {
                    throw EIdReadTimeout(RSReadTimeout);
                }
                continue;
            }
            throw EIdOSSLConnectError(WithReason(RSOSSLConnectError, FailureReason(error)));
        }
    } catch (...) {
        // Also catches what an OnStatus handler raises from ReportHandshakeStates. The exception
        // already carries its reason text, so clearing the error queue here loses nothing.
        Abandon();
        throw;
    }
    handshaking_ = false;
}

// Waits for the direction OpenSSL asked for. False means that the time ran out; true means that
// the TLS call should be repeated.
bool TIdSSLIOHandlerSocket::WaitSocket(bool AWrite, int ATimeout)
{
    ATimeout = WithinDeadline(ATimeout);
    if (!AWrite) {
        return SocketBinding()->WaitReadable(ATimeout);
    }
    TIdSocketVector writeList{SocketBinding()->OsSocket()};
    // A failing wait lets the next TLS call report the socket's error.
    return SocketStack->SockSelect(nullptr, &writeList, nullptr, ATimeout) != 0;
}

// Picks the most telling text available: the certificate check's result, then the earliest entry
// of the error queue, then the socket error kept by the BIO, and finally a plain close. The queue
// is only peeked at, so clearing it is left to the caller, after this call.
std::string TIdSSLIOHandlerSocket::FailureReason(int ASSLError)
{
    if (ssl_ != nullptr && VerifyPeer) {
        const long verified = SSL_get_verify_result(ssl_);
        if (verified != X509_V_OK) {
            return X509_verify_cert_error_string(verified);
        }
    }
    if (const unsigned long error = ERR_peek_error(); error != 0) {
        if (const char* reason = ERR_reason_error_string(error)) {
            return reason;
        }
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        return text;
    }
    if (ASSLError == SSL_ERROR_SYSCALL && bioState_.Error != 0) {
        // One line: the number and its text.
        std::string line;
        // A message of several lines is joined: "a", carriage return, line feed, "b" becomes "a
        // b".
        for (const char c : SocketStack->SocketErrorMessage(bioState_.Error)) {
            if (c == '\n') {
                line += ' ';
            } else if (c != '\r') {
                line += c;
            }
        }
        return Trim(line);
    }
    return RSConnectionClosedGracefully;
}

void TIdSSLIOHandlerSocket::InfoCallback(const ssl_st* ASSL, int AWhere, int)
{
    // Handshake start, steps and end pass; alerts and the ends of reads and writes are ignored.
    if ((AWhere & (SSL_CB_HANDSHAKE_START | SSL_CB_LOOP | SSL_CB_HANDSHAKE_DONE)) == 0) {
        return;
    }
    auto* handler = static_cast<TIdSSLIOHandlerSocket*>(SSL_get_app_data(ASSL));
    // The states are reported once OpenSSL has returned: OnStatus may raise, and nothing may
    // unwind through OpenSSL's frames.
    if (handler != nullptr && handler->handshaking_ && handler->OnStatus) {
        try {
            handler->handshakeStates_.emplace_back(SSL_state_string_long(ASSL));
        } catch (...) {
            // Without memory for the text the state goes unreported.
        }
    }
}

// Returning 1 lets the handshake go on despite a failed check. Only the first error is kept, since
// later ones often follow from it; ConnectionInfo reports it.
int TIdSSLIOHandlerSocket::RecordingVerifyCallback(int AOk, X509_STORE_CTX* AStore)
{
    if (AOk == 0) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* handler =
            ssl != nullptr ? static_cast<TIdSSLIOHandlerSocket*>(SSL_get_app_data(ssl)) : nullptr;
        if (handler != nullptr && handler->verifyError_ == X509_V_OK) {
            handler->verifyError_ = X509_STORE_CTX_get_error(AStore);
        }
    }
    return 1;
}

void TIdSSLIOHandlerSocket::ReportHandshakeStates()
{
    std::vector<std::string> states;
    // The list is emptied before any state is reported, so if a status handler raises, the states
    // are not reported a second time.
    states.swap(handshakeStates_);
    for (const std::string& state : states) {
        ReportStatus(hsStatusText, {Format(RSOSSLStatusString, {state})});
    }
}

// True means that ReceiveRaw has something to deliver: data, the end of the stream or a failure.
// False means that the time ran out.
bool TIdSSLIOHandlerSocket::AwaitReadable(int ATimeout)
{
    if (ssl_ == nullptr) {
        return TIdIOHandlerSocket::AwaitReadable(ATimeout);
    }
    // Bytes already decrypted sit inside OpenSSL and no longer show on the socket, so waiting
    // there could stall with data at hand.
    if (pendingError_ != 0 || SSL_pending(ssl_) > 0) {
        return true;
    }
    for (;;) {
        char probe = 0;
        ERR_clear_error();
        // A readable socket does not prove that application data has come: it may hold part of a
        // record or only a session ticket. Peeking makes OpenSSL process what is there and leaves
        // the byte for ReceiveRaw.
        const int result = SSL_peek(ssl_, &probe, 1);
        if (result > 0) {
            return true;
        }
        const int error = SSL_get_error(ssl_, result);
        if (!IsWait(error)) {
            pendingError_ = error;
            // Kept as text now, because the next TLS call clears the queue it comes from.
            pendingReason_ = FailureReason(error);
            return true;
        }
        if (!WaitSocket(error == SSL_ERROR_WANT_WRITE, ATimeout)) {
            return false;
        }
    }
}

// Returns the bytes read, 0 at the end of the stream, or IdSocketError with the number set, as a
// plain socket receive would; TLS failures raise instead. Once an end or failure is recorded,
// further calls give the same outcome without asking OpenSSL again.
int TIdSSLIOHandlerSocket::ReceiveRaw(void* ABuffer, int ALength)
{
    if (ssl_ == nullptr) {
        return TIdIOHandlerSocket::ReceiveRaw(ABuffer, ALength);
    }
    if (!HandlerConnected()) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    while (pendingError_ == 0) {
        ERR_clear_error();
        const int result = SSL_read(ssl_, ABuffer, ALength);
        if (result > 0) {
            return result;
        }
        const int error = SSL_get_error(ssl_, result);
        if (IsWait(error)) {
            // AwaitReadable may itself record a failure and return true; the loop condition then
            // ends the loop.
            if (!AwaitReadable(handshakeTimeout_)) {
                throw EIdReadTimeout(RSReadTimeout);
            }
            continue;
        }
        pendingError_ = error;
        pendingReason_ = FailureReason(error);
    }
    switch (pendingError_) {
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        // No socket error was recorded, so the connection ended without a close_notify and counts
        // as the end of the data.
        if (bioState_.Error == 0) {
            return 0;
        }
        // Other socket calls may have replaced the last error since the BIO saw it, so it is put
        // back for the caller's CheckSocketResult.
        ws2::WSASetLastError(bioState_.Error);
        return IdSocketError;
    default:
        throw EIdOSSLDataBindingError(WithReason(RSOSSLDataBindingError, pendingReason_));
    }
}

int TIdSSLIOHandlerSocket::SendRaw(const void* ABuffer, int ALength)
{
    if (ssl_ == nullptr) {
        return TIdIOHandlerSocket::SendRaw(ABuffer, ALength);
    }
    if (!HandlerConnected()) {
        throw EIdClosedSocket(RSStatusDisconnected);
    }
    // OpenSSL leaves a write of no bytes undefined, so it never gets that far.
    if (ALength <= 0) {
        return 0;
    }
    for (;;) {
        ERR_clear_error();
        // After a wait request OpenSSL expects the same write again with the same buffer and
        // length, which this loop guarantees.
        const int result = SSL_write(ssl_, ABuffer, ALength);
        if (result > 0) {
            return result;
        }
        const int error = SSL_get_error(ssl_, result);
        if (IsWait(error)) {
            WaitSocket(error == SSL_ERROR_WANT_WRITE, TimeoutInfinite);
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (error == SSL_ERROR_SYSCALL) {
            if (bioState_.Error == 0) {
                return 0;
            }
            ws2::WSASetLastError(bioState_.Error);
            return IdSocketError;
        }
        throw EIdOSSLDataBindingError(WithReason(RSOSSLDataBindingError, FailureReason(error)));
    }
}

std::string TIdSSLIOHandlerSocket::ProtocolName() const
{
    return ssl_ != nullptr ? SSL_get_version(ssl_) : std::string();
}

std::string TIdSSLIOHandlerSocket::CipherName() const
{
    return ssl_ != nullptr ? SSL_get_cipher_name(ssl_) : std::string();
}

// Describes the current session; without one, each field keeps its default. A missing peer
// certificate leaves the certificate fields unset and gives only VerifyFailure.
TIdSSLConnectionInfo TIdSSLIOHandlerSocket::ConnectionInfo() const
{
    TIdSSLConnectionInfo info;
    if (ssl_ == nullptr) {
        return info;
    }
    info.Version = ProtocolName();
    info.Cipher = CipherName();
    info.Resumed = SSL_session_reused(ssl_) == 1;
    const unsigned char* alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(ssl_, &alpn, &alpnLength);
    if (alpn != nullptr) {
        // The protocol name lies inside the session and has no terminating zero, so it is copied
        // by its length.
        info.Alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
    }
    // Borrowed from the session: it must not be freed here.
    X509* certificate = SSL_get0_peer_certificate(ssl_);
    if (certificate != nullptr) {
        info.Subject = NameText(X509_get_subject_name(certificate));
        info.Issuer = NameText(X509_get_issuer_name(certificate));
        info.SubjectCommonName = CommonName(X509_get_subject_name(certificate));
        info.IssuerCommonName = CommonName(X509_get_issuer_name(certificate));
        info.SubjectAltNames = AltNames(certificate);
        info.NotBefore = TimeOf(X509_get0_notBefore(certificate));
        info.NotAfter = TimeOf(X509_get0_notAfter(certificate));
        info.SerialNumber = SerialText(certificate);
        info.Sha256 = Sha256Text(certificate);
        // All three must hold: a host name or address took part in the check, the recording
        // callback saw no error, and OpenSSL's final result is good. A valid chain alone does not
        // say whose certificate it is.
        info.Verified =
            nameChecked_ && verifyError_ == X509_V_OK && SSL_get_verify_result(ssl_) == X509_V_OK;
        if (!info.Verified) {
            const long error =
                verifyError_ != X509_V_OK ? verifyError_ : SSL_get_verify_result(ssl_);
            // With no error from either source, the only condition left to have failed is
            // nameChecked_.
            info.VerifyFailure =
                error != X509_V_OK ? X509_verify_cert_error_string(error) : RSOSSLNoPeerHost;
        }
    } else {
        info.VerifyFailure = RSOSSLNoCertificate;
    }
    // Decoding and printing certificate fields can leave entries in the error queue, which a later
    // TLS call should not find.
    ERR_clear_error();
    return info;
}

// Returns the session for a later connection's ResumeSession, or null when it cannot be resumed.
// With TLS 1.3 the server's tickets arrive after the handshake, so asking before any data has been
// read may give null.
std::unique_ptr<TIdSSLSession> TIdSSLIOHandlerSocket::ResumableSession() const
{
    if (ssl_ == nullptr) {
        return nullptr;
    }
    // Takes a reference of its own, so the result outlives this connection. It is released here
    // when not resumable and otherwise passes to the TIdSSLSession.
    SSL_SESSION* session = SSL_get1_session(ssl_);
    if (session == nullptr) {
        return nullptr;
    }
    if (SSL_SESSION_is_resumable(session) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return std::make_unique<TIdSSLSession>(session);
}

// Returns an empty text when the file holds at least one readable certificate, and otherwise the
// reason. The certificates are only parsed and counted, not checked or added to a trust store.
std::string TIdSSLIOHandlerSocket::CAFileProblem(const std::string& AFileName)
{
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        return RSOSSLCouldNotLoadSSLLibrary;
    }
    ERR_clear_error();
    int certificates = 0;
    TBioPtr bio(BIO_new_file(AFileName.c_str(), "r"));
    if (bio != nullptr) {
        for (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
             certificate != nullptr;
             certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_free(certificate);
            ++certificates;
        }
    }
    std::string reason;
    if (certificates == 0) {
        // Covers a file that could not be opened as well, since BIO_new_file leaves its reason in
        // the same queue.
        const unsigned long error = ERR_peek_error();
        const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
        // Reading to the end of a file of certificates leaves "no start line" behind; with
        // none read it is the reason.
        reason = text != nullptr ? text : RSOSSLNoCertificateInFile;
    }
    ERR_clear_error();
    return reason;
}

} // namespace hostrix
