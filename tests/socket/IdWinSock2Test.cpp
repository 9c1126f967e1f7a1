/*
 * Checks the Winsock-style layer over POSIX sockets: entry points that throw until the library is
 * started, bind on their first call and lose that binding on unload, and error numbers translated
 * from errno and resolver codes. The library state is shared by the whole process, so the fixture
 * unloads it before each test and a guard restores it afterwards. Tests therefore start the
 * library themselves and compare start-up counts with a value taken at their own beginning.
 */
#include "socket/IdWinSock2.h"

#include "core/IdException.h"
#include "socket/SocketTestSupport.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <netdb.h>

namespace hostrix {
namespace {

class WinsockBinding : public ::testing::Test
{
protected:
    void SetUp() override { UnloadSocketLibrary(); }

    // Built with the fixture, before SetUp unloads the library, so it records the state from
    // before the test and puts that back when the fixture is destroyed.
    test::SocketLibraryStateGuard restore_;
};

struct EntryPointCall
{
    const char* name;
    std::function<void()> call;
};

// The arguments can be invalid, such as descriptor -1, because the tests expect each call to throw
// before it uses them.
const EntryPointCall Calls[] = {
    {"socket", [] { ws2::socket(AF_INET, SOCK_STREAM, 0); }},
    {"connect", [] { ws2::connect(-1, nullptr, 0); }},
    {"recv", [] { ws2::recv(-1, nullptr, 0, 0); }},
    {"send", [] { ws2::send(-1, nullptr, 0, 0); }},
    {"closesocket", [] { ws2::closesocket(-1); }},
    {"WSAGetLastError", [] { ws2::WSAGetLastError(); }},
    {"WSAPoll", [] { ws2::WSAPoll(nullptr, 0, 0); }},
    {"getaddrinfo", [] { ws2::getaddrinfo("localhost", nullptr, nullptr, nullptr); }},
    {"WSACleanup", [] { ws2::WSACleanup(); }},
};

// Needs the library to be unloaded. The text must name the entry point exactly as the table does,
// and 10093 must come back both as the code and as the system text after the colon.
void ExpectNotStartedFailure(const EntryPointCall& entry)
{
    SCOPED_TRACE(entry.name);
    try {
        entry.call();
        ADD_FAILURE() << "no exception";
    } catch (const EIdWS2StubError& e) {
        const std::string summary =
            std::string("Error on call Winsock2 library function ") + entry.name;
        EXPECT_EQ(e.Summary, summary);
        EXPECT_EQ(e.SystemErrorCode, 10093u);
        EXPECT_EQ(e.Message(), summary + ": " + SystemErrorMessage(10093));
    }
}

TEST_F(WinsockBinding, CallsBeforeStartUpFailNamingTheEntryPoint)
{
    for (const auto& entry : Calls) {
        ExpectNotStartedFailure(entry);
    }
}

TEST_F(WinsockBinding, EntryPointsBindOnFirstCallAndUnloadingResetsThem)
{
    TWSAData data;
    ASSERT_EQ(StartSocketLibrary(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_FALSE(ws2::socket.Bound());

    const TIdSocket s = ws2::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, IdInvalidSocket);
    EXPECT_EQ(ws2::closesocket(s), 0);
    EXPECT_TRUE(ws2::socket.Bound());
    EXPECT_TRUE(ws2::closesocket.Bound());
    // listen is not called in this test, so it shows that binding happens per entry point and not
    // for all at once.
    EXPECT_FALSE(ws2::listen.Bound());

    UnloadSocketLibrary();
    EXPECT_FALSE(SocketLibraryLoaded());
    EXPECT_FALSE(ws2::socket.Bound());
    EXPECT_FALSE(ws2::closesocket.Bound());
    for (const auto& entry : Calls) {
        ExpectNotStartedFailure(entry);
    }
}

TEST_F(WinsockBinding, SecondStartUpReturnsZeroWithoutStartingAgain)
{
    const int before = SocketLibraryStartups();
    TWSAData data;
    EXPECT_EQ(StartSocketLibrary(0x0202, &data), 0);
    EXPECT_EQ(SocketLibraryStartups(), before + 1);
    EXPECT_EQ(StartSocketLibrary(0x0202, &data), 0);
    EXPECT_EQ(SocketLibraryStartups(), before + 1);

    UnloadSocketLibrary();
    EXPECT_EQ(StartSocketLibrary(0x0202, &data), 0);
    EXPECT_EQ(SocketLibraryStartups(), before + 2);
}

// A start-up that fails must not leave the library looking started, or the next attempt
// would report success without any start-up.
TEST_F(WinsockBinding, FailedStartUpLeavesTheLibraryUnloaded)
{
    const int before = SocketLibraryStartups();
    TWSAData data;
    EXPECT_EQ(StartSocketLibrary(0x0001, &data), WSAVERNOTSUPPORTED);
    EXPECT_FALSE(SocketLibraryLoaded());
    ExpectNotStartedFailure(Calls[0]);

    EXPECT_EQ(StartSocketLibrary(0x0202, &data), 0);
    // Only one start-up is counted for the two attempts, since the refused version 0x0001 must not
    // raise the counter.
    EXPECT_EQ(SocketLibraryStartups(), before + 1);
}

TEST_F(WinsockBinding, FailuresLeaveWinsockNumbersForTheCallingThread)
{
    TWSAData data;
    ASSERT_EQ(StartSocketLibrary(0x0202, &data), 0);
    EXPECT_EQ(ws2::closesocket(-1), IdSocketError);
    EXPECT_EQ(ws2::WSAGetLastError(), WSAEBADF);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    EXPECT_EQ(ws2::getaddrinfo("no-such-host.invalid", nullptr, &hints, &answer),
              WSAHOST_NOT_FOUND);
    EXPECT_EQ(ws2::WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(WinsockErrorFromErrno, TranslatesByNameNotByValue)
{
    struct Case
    {
        int posix;
        std::int32_t winsock;
    };
    // EDOM stands for an errno value without a Winsock counterpart, which must give the general
    // WSASYSCALLFAILURE and not the raw number.
    const Case cases[] = {
        {ECONNREFUSED, 10061},     {ECONNRESET, 10054},  {ECONNABORTED, 10053},
        {EADDRINUSE, 10048},       {ETIMEDOUT, 10060},   {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},           {EINPROGRESS, 10036}, {ENOTSOCK, 10038},
        {EHOSTUNREACH, 10065},     {EPIPE, 10058},       {EINTR, 10004},
        {EDOM, WSASYSCALLFAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posix);
        EXPECT_EQ(WinsockErrorFromErrno(c.posix), c.winsock);
    }
    EXPECT_EQ(WinsockErrorFromResolver(EAI_NONAME), 11001);
    EXPECT_EQ(WinsockErrorFromResolver(EAI_AGAIN), 11002);
    EXPECT_EQ(WinsockErrorFromResolver(0), 0);
}

} // namespace
} // namespace hostrix
