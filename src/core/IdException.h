// The exception tree of the network library. Every failure is one of these classes.
#pragma once

#include "core/Format.h"
#include "core/IdResourceStrings.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

namespace hostrix {

class EIdException : public std::exception
{
public:
    EIdException() = default;
    // With a message text.
    explicit EIdException(std::string message) : message_(std::move(message)) {}
    explicit EIdException(const char* message) : message_(message) {}
    // With a format text (a constant of the program) and its arguments.
    EIdException(const char* format, std::initializer_list<FormatArg> args)
        : message_(Format(format, args))
    {
    }

    const std::string& Message() const noexcept { return message_; }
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

HOSTRIX_EXCEPTION(EIdSilentException, EIdException);
HOSTRIX_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
HOSTRIX_EXCEPTION(EIdAlreadyConnected, EIdException);
HOSTRIX_EXCEPTION(EIdClosedSocket, EIdException);
HOSTRIX_EXCEPTION(EIdReadTimeout, EIdException);
HOSTRIX_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
HOSTRIX_EXCEPTION(EIdInvalidServiceName, EIdException);
HOSTRIX_EXCEPTION(EIdConnectTimeout, EIdException);
HOSTRIX_EXCEPTION(EIdConnectException, EIdException);
HOSTRIX_EXCEPTION(EIdInvalidSocket, EIdException);
HOSTRIX_EXCEPTION(EIdStackError, EIdException);
HOSTRIX_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
HOSTRIX_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);
HOSTRIX_EXCEPTION(EIdURIException, EIdException);
HOSTRIX_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);
HOSTRIX_EXCEPTION(EIdSocketHandleError, EIdException);
HOSTRIX_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
HOSTRIX_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
HOSTRIX_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);
HOSTRIX_EXCEPTION(EIdTCPConnectionError, EIdException);
HOSTRIX_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError);
HOSTRIX_EXCEPTION(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
HOSTRIX_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
HOSTRIX_EXCEPTION(EIdNotConnected, EIdTCPConnectionError);
HOSTRIX_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);
HOSTRIX_EXCEPTION(EIdAlreadyRegisteredAuthenticationMethod, EIdException);
HOSTRIX_EXCEPTION(EIdUnknownProtocol, EIdException);

// A numeric reply of a line protocol that the caller did not expect.
class EIdProtocolReplyError : public EIdException
{
public:
    using EIdException::EIdException;
    EIdProtocolReplyError(std::int32_t code, std::string message)
        : EIdException(std::move(message)), ReplyCode(code)
    {
    }

    std::int32_t ReplyCode = 0;
};

// An HTTP reply whose code the client treats as a failure; the message is its status line.
class EIdHTTPProtocolException : public EIdProtocolReplyError
{
public:
    using EIdProtocolReplyError::EIdProtocolReplyError;
    EIdHTTPProtocolException(std::int32_t code, std::string message, std::string body)
        : EIdProtocolReplyError(code, std::move(message)), ReplyBody(std::move(body))
    {
    }

    std::string ReplyBody;
};

// A coded body (Content-Encoding) that does not decode: corrupt or cut short.
HOSTRIX_EXCEPTION(EIdHTTPDecodeError, EIdException);
// A decoded body that would pass the client's MaxDecodedBodySize.
HOSTRIX_EXCEPTION(EIdHTTPDecodedSizeExceeded, EIdHTTPDecodeError);
// A cookie file that cannot be read or written.
HOSTRIX_EXCEPTION(EIdCookieFileError, EIdException);

// A failed socket call; SocketErrorCode is always a Winsock number.
class EIdSocketError : public EIdException
{
public:
    using EIdException::EIdException;
    EIdSocketError(std::int32_t code, std::string message)
        : EIdException(std::move(message)), SocketErrorCode(code)
    {
    }

    std::int32_t SocketErrorCode = 0;
};

// A failure of the socket-library binding. The message is the summary, followed by ": " and
// the system's text for the error number when that number is not 0.
class EIdWS2StubError : public EIdException
{
public:
    EIdWS2StubError(std::string summary, std::uint32_t systemErrorCode);

    std::uint32_t SystemErrorCode = 0;
    std::string SystemErrorText;
    std::string Summary;
};

// The system's message text for an error number: Winsock numbers (10000 and above) get the
// texts of the socket interface, smaller numbers those of the C library.
std::string SystemErrorMessage(std::uint32_t code);

// TLS
HOSTRIX_EXCEPTION(EIdSSLProtocolReplyError, EIdProtocolReplyError);
HOSTRIX_EXCEPTION(EIdOpenSSLError, EIdException);
HOSTRIX_EXCEPTION(EIdOpenSSLLoadError, EIdOpenSSLError);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLLoadError,
                       RSOSSLCouldNotLoadSSLLibrary);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLModeNotSet, EIdOpenSSLError, RSOSSLModeNotSet);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLGetMethodError, EIdOpenSSLError, RSOSSLCouldNotGetSSLMethod);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLCreatingContextError, EIdOpenSSLError,
                       RSOSSLCouldNotCreateSSLContext);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingRootCertError, EIdOpenSSLLoadError,
                       RSOSSLCouldNotLoadRootCert);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingCertError, EIdOpenSSLLoadError, RSOSSLCouldNotLoadCert);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLLoadingKeyError, EIdOpenSSLLoadError, RSOSSLCouldNotLoadKey);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLSettingCipherError, EIdOpenSSLError, RSOSSLSetCipherFailed);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLDataBindingError, EIdOpenSSLError, RSOSSLDataBindingError);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLAcceptError, EIdOpenSSLError, RSOSSLAcceptError);
HOSTRIX_EXCEPTION_TEXT(EIdOSSLConnectError, EIdOpenSSLError, RSOSSLConnectError);

// SOCKS
HOSTRIX_EXCEPTION(EIdSocksError, EIdException);
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestFailed, EIdSocksError, RSSocksRequestFailed);
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestServerFailed, EIdSocksError, RSSocksRequestServerFailed);
HOSTRIX_EXCEPTION_TEXT(EIdSocksRequestIdentFailed, EIdSocksError, RSSocksRequestIdentFailed);
HOSTRIX_EXCEPTION_TEXT(EIdSocksUnknownError, EIdSocksError, RSSocksUnknownError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerRespondError, EIdSocksError, RSSocksServerRespondError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksAuthMethodError, EIdSocksError, RSSocksAuthMethodError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksAuthError, EIdSocksError, RSSocksAuthError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerGeneralError, EIdSocksError, RSSocksServerGeneralError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerPermissionError, EIdSocksError, RSSocksServerPermissionError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerNetUnreachableError, EIdSocksError,
                       RSSocksServerNetUnreachableError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerHostUnreachableError, EIdSocksError,
                       RSSocksServerHostUnreachableError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerConnectionRefusedError, EIdSocksError, RSStackECONNREFUSED);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerTTLExpiredError, EIdSocksError, RSSocksServerTTLExpiredError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerCommandError, EIdSocksError, RSSocksServerCommandError);
HOSTRIX_EXCEPTION_TEXT(EIdSocksServerAddressError, EIdSocksError, RSSocksServerAddressError);

#undef HOSTRIX_EXCEPTION
#undef HOSTRIX_EXCEPTION_TEXT

} // namespace hostrix
