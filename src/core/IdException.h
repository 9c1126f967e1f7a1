/// @file
/// The exception tree of the network library. Every failure is one of these classes.
#pragma once

#include "Format.h"
#include "IdResourceStrings.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

namespace hostrix {

/// The root of every exception the library raises: a failure is never an error result.
///
/// The message is a fixed English text (Message(), also what()); messages of socket failures
/// name the Winsock error number and its text, as in "Socket Error # 10061\r\nConnection
/// refused.". Catch EIdException to catch every failure of a request; the classes below tell
/// the kinds apart where a caller acts on them (EIdReadTimeout, EIdHTTPProtocolException,
/// EIdSocketError, EIdOSSLConnectError, the EIdSocksError branch).
class EIdException : public std::exception
{
public:
    EIdException() = default;
    /// With a message text.
    explicit EIdException(std::string message) : message_(std::move(message)) {}
    explicit EIdException(const char* message) : message_(message) {}
    /// With a format text (a constant of the program) and its arguments.
    EIdException(const char* format, std::initializer_list<FormatArg> args)
        : message_(Format(format, args))
    {
    }

    /// The message text.
    const std::string& Message() const noexcept { return message_; }
    /// The message text, for catch sites that only know std::exception.
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

#define HOSTRIX_EXCEPTION(Name, Parent)                                                            \
    class Name : public Parent                                                                     \
    {                                                                                              \
    public:                                                                                        \
        using Parent::Parent;                                                                      \
    }

// A class whose default construction carries its fixed message text.
#define HOSTRIX_EXCEPTION_TEXT(Name, Parent, Text)                                                 \
    class Name : public Parent                                                                     \
    {                                                                                              \
    public:                                                                                        \
        using Parent::Parent;                                                                      \
        Name() : Parent(Text) {}                                                                   \
    }

/// Base of the failures that end an operation without being an error of their own.
HOSTRIX_EXCEPTION(EIdSilentException, EIdException);
/// The peer closed the connection where more bytes were needed: in the middle of a reply, a
/// line or a counted body. Also raised by a write on a connection already found closed.
HOSTRIX_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
/// TIdTCPClient::OpenConnection on a connection that is open already.
HOSTRIX_EXCEPTION(EIdAlreadyConnected, EIdException);
/// A receive or send without an open socket ("Disconnected.").
HOSTRIX_EXCEPTION(EIdClosedSocket, EIdException);
/// Nothing arrived within the read time-out (TIdTCPConnection::ReadTimeout, ms) while
/// waiting for input; message "Read Timeout". TIdHTTP closes its connection after it.
HOSTRIX_EXCEPTION(EIdReadTimeout, EIdException);
/// A line longer than TIdTCPConnection::MaxLineLength, or a reply header block beyond
/// TIdCustomHTTP::MaxHeaderSize or TIdCustomHTTP::MaxHeaderLines.
HOSTRIX_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
/// A service name that the system does not know.
HOSTRIX_EXCEPTION(EIdInvalidServiceName, EIdException);
/// A connect with a time-out did not end within it ("Connect timed out.").
HOSTRIX_EXCEPTION(EIdConnectTimeout, EIdException);
/// A connect with a time-out failed (refused, unreachable); the message has the socket error
/// text.
HOSTRIX_EXCEPTION(EIdConnectException, EIdException);
/// The system gave no socket.
HOSTRIX_EXCEPTION(EIdInvalidSocket, EIdException);
/// Base of the failures of the socket stack itself.
HOSTRIX_EXCEPTION(EIdStackError, EIdException);
/// The socket stack could not be set up.
HOSTRIX_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
/// More sockets in a socket set than it holds.
HOSTRIX_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);
/// TIdURI::ComposeUrl without a protocol or a host.
HOSTRIX_EXCEPTION(EIdURIException, EIdException);
/// ParseHostText: a host text that names no host to connect to; the message says why.
HOSTRIX_EXCEPTION(EIdInvalidHost, EIdURIException);
/// The local time zone could not be read.
HOSTRIX_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);
/// Base of the failures of binding a socket to a local address.
HOSTRIX_EXCEPTION(EIdSocketHandleError, EIdException);
/// The local address or port (TIdTCPClient::BoundIP, TIdTCPClient::BoundPort) could not
/// be bound.
HOSTRIX_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
/// No port of the range TIdTCPClient::BoundPortLow to TIdTCPClient::BoundPortHigh could be
/// bound.
HOSTRIX_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
/// A local port range whose low end lies above its high end, or outside 0 to 65535.
HOSTRIX_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);
/// Base of the failures of a connection's own state.
HOSTRIX_EXCEPTION(EIdTCPConnectionError, EIdException);
/// More bytes asked of a buffer than it holds.
HOSTRIX_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError);
/// The request needs an I/O handler of another kind: an https URL (directly or through a
/// proxy) without a TIdSSLIOHandlerSocket installed. Raised before anything is sent.
HOSTRIX_EXCEPTION(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
/// A stream to send that has no bytes.
HOSTRIX_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
/// A read or write on a connection without an I/O handler or socket.
HOSTRIX_EXCEPTION(EIdNotConnected, EIdTCPConnectionError);
/// A file to open or send that does not exist.
HOSTRIX_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);
/// An authentication scheme registered twice under one name.
HOSTRIX_EXCEPTION(EIdAlreadyRegisteredAuthenticationMethod, EIdException);
/// A URL whose scheme is neither http nor https; nothing is sent.
HOSTRIX_EXCEPTION(EIdUnknownProtocol, EIdException);

/// A numeric reply of a line protocol that the caller did not expect.
class EIdProtocolReplyError : public EIdException
{
public:
    using EIdException::EIdException;
    EIdProtocolReplyError(std::int32_t code, std::string message)
        : EIdException(std::move(message)), ReplyCode(code)
    {
    }

    /// The reply's numeric code; -1 when it had none.
    std::int32_t ReplyCode = 0;
};

/// An HTTP reply that ends the request as a failure; the message is its status line
/// ("HTTP/1.1 404 Not Found").
///
/// Raised by TIdCustomHTTP::PerformRequest for a 4xx or 5xx reply, a 401 or 407 challenge that
/// could not be answered, a redirect that was refused (by TIdCustomHTTP::OnRedirect, or after
/// a challenge or a loop of redirects), and with ReplyCode -1 for a reply whose first line is
/// no HTTP status line. The reply's header block stays readable in
/// TIdCustomHTTP::LastResponse().
class EIdHTTPProtocolException : public EIdProtocolReplyError
{
public:
    using EIdProtocolReplyError::EIdProtocolReplyError;
    EIdHTTPProtocolException(std::int32_t code, std::string message, std::string body)
        : EIdProtocolReplyError(code, std::move(message)), ReplyBody(std::move(body))
    {
    }

    /// The body of the refused reply, as far as it came within 2000 ms (an error page).
    std::string ReplyBody;
};

/// A coded body (Content-Encoding) that does not decode: corrupt or cut short.
HOSTRIX_EXCEPTION(EIdHTTPDecodeError, EIdException);
/// A decoded body that would pass the client's MaxDecodedBodySize.
HOSTRIX_EXCEPTION(EIdHTTPDecodedSizeExceeded, EIdHTTPDecodeError);
/// A cookie file that cannot be read or written.
HOSTRIX_EXCEPTION(EIdCookieFileError, EIdException);

/// A failed socket call; SocketErrorCode is always a Winsock number (10000 plus the BSD
/// number, as 10061 for a refused connection and 10060 for a time-out, and 11001 for a host
/// name that does not resolve), on every platform.
class EIdSocketError : public EIdException
{
public:
    using EIdException::EIdException;
    EIdSocketError(std::int32_t code, std::string message)
        : EIdException(std::move(message)), SocketErrorCode(code)
    {
    }

    /// The Winsock error number.
    std::int32_t SocketErrorCode = 0;
};

/// A failure of the socket-library binding. The message is the summary, followed by ": " and
/// the system's text for the error number when that number is not 0.
class EIdWS2StubError : public EIdException
{
public:
    EIdWS2StubError(std::string summary, std::uint32_t systemErrorCode);

    std::uint32_t SystemErrorCode = 0;
    std::string SystemErrorText;
    std::string Summary;
};

/// The system's message text for an error number: Winsock numbers (10000 and above) get the
/// texts of the socket interface, smaller numbers those of the C library.
std::string SystemErrorMessage(std::uint32_t code);

/// TLS
/// A reply that failed to come over TLS.
HOSTRIX_EXCEPTION(EIdSSLProtocolReplyError, EIdProtocolReplyError);
/// Base of the TLS failures.
HOSTRIX_EXCEPTION(EIdOpenSSLError, EIdException);
/// Base of the failures to load OpenSSL or a certificate, key or trust store.
HOSTRIX_EXCEPTION(EIdOpenSSLLoadError, EIdOpenSSLError);
/// OpenSSL could not be initialised.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLLoadError,
                       RSOSSLCouldNotLoadSSLLibrary);
/// A TLS handler used without a mode.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLModeNotSet, EIdOpenSSLError, RSOSSLModeNotSet);
/// OpenSSL gave no TLS method.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLGetMethodError, EIdOpenSSLError, RSOSSLCouldNotGetSSLMethod);
/// OpenSSL could not make a TLS context (TLS 1.2 or newer).
HOSTRIX_EXCEPTION_TEXT(EIdOSSLCreatingContextError, EIdOpenSSLError,
                       RSOSSLCouldNotCreateSSLContext);
/// The trusted certificates of TIdSSLIOHandlerSocket::CAFile or
/// TIdSSLIOHandlerSocket::CAPath could not be loaded; a second line says why.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingRootCertError, EIdOpenSSLLoadError,
                       RSOSSLCouldNotLoadRootCert);
/// A client certificate could not be loaded.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingCertError, EIdOpenSSLLoadError, RSOSSLCouldNotLoadCert);
/// A client key could not be loaded.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingKeyError, EIdOpenSSLLoadError, RSOSSLCouldNotLoadKey);
/// The cipher list was refused.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLSettingCipherError, EIdOpenSSLError, RSOSSLSetCipherFailed);
/// A TLS protocol failure while data flowed.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLDataBindingError, EIdOpenSSLError, RSOSSLDataBindingError);
/// A server-side TLS handshake failed.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLAcceptError, EIdOpenSSLError, RSOSSLAcceptError);
/// The TLS handshake failed or the server's certificate did not pass the checks: "Error
/// connecting with SSL." and a second line with the reason. Nothing of the request was sent.
HOSTRIX_EXCEPTION_TEXT(EIdOSSLConnectError, EIdOpenSSLError, RSOSSLConnectError);

/// SOCKS
/// Base of the refusals and failures of a SOCKS proxy (TIdSocksInfo).
HOSTRIX_EXCEPTION(EIdSocksError, EIdException);
/// A SOCKS 4 proxy refused the request.
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestFailed, EIdSocksError, RSSocksRequestFailed);
/// A SOCKS 4 proxy could not reach the identd of the client.
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestServerFailed, EIdSocksError, RSSocksRequestServerFailed);
/// A SOCKS 4 proxy found that identd and the user id disagree.
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestIdentFailed, EIdSocksError, RSSocksRequestIdentFailed);
/// A SOCKS proxy answered with a code it does not define.
HOSTRIX_EXCEPTION_TEXT(EIdSocksUnknownError, EIdSocksError, RSSocksUnknownError);
/// The SOCKS proxy did not answer, or cut its answer short.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerRespondError, EIdSocksError, RSSocksServerRespondError);
/// The SOCKS 5 proxy accepts none of the offered authentication methods.
HOSTRIX_EXCEPTION_TEXT(EIdSocksAuthMethodError, EIdSocksError, RSSocksAuthMethodError);
/// The SOCKS 5 proxy refused the user name and password.
HOSTRIX_EXCEPTION_TEXT(EIdSocksAuthError, EIdSocksError, RSSocksAuthError);
/// The SOCKS 5 proxy reports a general failure.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerGeneralError, EIdSocksError, RSSocksServerGeneralError);
/// The SOCKS 5 proxy's rules do not allow the connection.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerPermissionError, EIdSocksError, RSSocksServerPermissionError);
/// The SOCKS 5 proxy cannot reach the target's network.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerNetUnreachableError, EIdSocksError,
                       RSSocksServerNetUnreachableError);
/// The SOCKS 5 proxy cannot reach the target host.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerHostUnreachableError, EIdSocksError,
                       RSSocksServerHostUnreachableError);
/// The target refused the SOCKS 5 proxy's connection.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerConnectionRefusedError, EIdSocksError, RSStackECONNREFUSED);
/// The SOCKS 5 proxy reports an expired TTL.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerTTLExpiredError, EIdSocksError, RSSocksServerTTLExpiredError);
/// The SOCKS 5 proxy does not support the command.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerCommandError, EIdSocksError, RSSocksServerCommandError);
/// The SOCKS 5 proxy does not support the address type.
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerAddressError, EIdSocksError, RSSocksServerAddressError);
/// A SOCKS 4 or 4A request has room for an IPv4 address only.
HOSTRIX_EXCEPTION_TEXT(EIdSocksIPv6TargetError, EIdSocksError, RSSocksIPv6TargetError);

#undef HOSTRIX_EXCEPTION
#undef HOSTRIX_EXCEPTION_TEXT

} // namespace hostrix
