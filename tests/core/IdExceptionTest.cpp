#include "core/IdException.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace hostrix {
namespace {

TEST(EIdException, CarriesMessageOrFormattedText)
{
    EXPECT_EQ(EIdReadTimeout("Read Timeout").Message(), "Read Timeout");
    EXPECT_STREQ(EIdReadTimeout("Read Timeout").what(), "Read Timeout");
    EXPECT_EQ(EIdInvalidPortRange(RSInvalidPortRange, {2000, 1000}).Message(),
              "Invalid Port Range (2000 - 1000)");
    EXPECT_EQ(EIdFileNotFound(RSFileNotFound, {"a.txt"}).Message(), "File \"a.txt\" not found");
    EXPECT_EQ(EIdUnknownProtocol().Message(), "");
}

TEST(EIdException, CodeAndBodyVariantsKeepTheirFields)
{
    EIdSocketError socketError(10061, "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(socketError.SocketErrorCode, 10061);
    EXPECT_EQ(socketError.Message(), "Socket Error # 10061\r\nConnection refused.");

    EIdHTTPProtocolException http(404, "HTTP/1.1 404 Not Found", "<html>gone</html>");
    EXPECT_EQ(http.ReplyCode, 404);
    EXPECT_EQ(http.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(http.ReplyBody, "<html>gone</html>");
}

TEST(EIdException, TrailingBlankOfATextIsKept)
{
    EIdSocketError e(10035, Format(RSStackError, {10035, RSStackEWOULDBLOCK}));
    EXPECT_EQ(e.Message(), "Socket Error # 10035\r\nOperation would block. ");
}

TEST(EIdException, ParentsCatchTheirChildren)
{
    EXPECT_THROW(throw EIdConnClosedGracefully(RSConnectionClosedGracefully), EIdSilentException);
    EXPECT_THROW(throw EIdHTTPProtocolException(500, "x", ""), EIdProtocolReplyError);
    EXPECT_THROW(throw EIdSSLProtocolReplyError(1, "x"), EIdProtocolReplyError);
    EXPECT_THROW(throw EIdNotConnected(RSNotConnected), EIdTCPConnectionError);
    EXPECT_THROW(throw EIdCanNotBindPortInRange("x"), EIdSocketHandleError);
    EXPECT_THROW(throw EIdStackSetSizeExceeded(RSSetSizeExceeded), EIdStackError);
    EXPECT_THROW(throw EIdOSSLLoadingKeyError(), EIdOpenSSLLoadError);
    EXPECT_THROW(throw EIdSocksAuthError(), EIdSocksError);
    EXPECT_THROW(throw EIdWS2StubError("x", 0), EIdException);
    EXPECT_THROW(throw EIdSocksServerTTLExpiredError(), EIdException);
}

TEST(EIdException, FixedTextsOfTlsAndSocksClasses)
{
    EXPECT_EQ(EIdOSSLGetMethodError().Message(), "Error geting SSL method.");
    EXPECT_EQ(EIdSocksServerConnectionRefusedError().Message(), "Connection refused.");
    EXPECT_EQ(EIdSocksServerConnectionRefusedError().Message(), RSStackECONNREFUSED);
    EXPECT_EQ(EIdSocksRequestIdentFailed().Message(),
              "Request rejected because the client program and identd report different "
              "user-ids.");
}

TEST(EIdWS2StubError, WithoutSystemErrorTheMessageIsTheSummary)
{
    EIdWS2StubError e("Error on call Winsock2 library function send", 0);
    EXPECT_EQ(e.Message(), "Error on call Winsock2 library function send");
    EXPECT_EQ(e.Summary, "Error on call Winsock2 library function send");
    EXPECT_EQ(e.SystemErrorText, "");
    EXPECT_EQ(e.SystemErrorCode, 0u);
}

TEST(EIdWS2StubError, WithSystemErrorTheTextFollowsAColon)
{
    EIdWS2StubError e(Format(RSWS2CallError, {"recv"}), 10093);
    EXPECT_EQ(e.Summary, "Error on call Winsock2 library function recv");
    EXPECT_EQ(e.SystemErrorCode, 10093u);
    EXPECT_FALSE(e.SystemErrorText.empty());
    EXPECT_EQ(e.Message(), e.Summary + ": " + e.SystemErrorText);

    EIdWS2StubError load(Format(RSWS2LoadError, {"WS2_32.DLL"}), 2);
    EXPECT_EQ(load.Message(),
              "Error on loading Winsock2 library (WS2_32.DLL): No such file or directory");
}

} // namespace
} // namespace hostrix
