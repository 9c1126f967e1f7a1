// The terminal program's addresses: IPv6 literals and --resolve.
#include "cli/CliTestSupport.h"

namespace hostrix {
namespace {

using namespace clitest;

TEST(HostrixCli, QueriesAnIPv6LiteralInBrackets)
{
    REQUIRE_IPV6_LOOPBACK();
    ScriptedServer server(EchoPathServer(), "::1");
    const std::string host = "[::1]:" + std::to_string(server.Port());
    const RunResult text = RunCli({host, "http://" + host + "/p"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, SuccessLines(host, "S/") + SuccessLines("http://" + host + "/p", "S/p"));
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host));

    const RunResult run = RunCli({"--json", host, "[::1]:" + std::to_string(UnusedPort6())});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["host"], host);
    EXPECT_EQ(lines[0]["url"], "http://" + host);
    EXPECT_EQ(lines[0]["server"], "S/");
    EXPECT_EQ(lines[1]["error"]["message"], "Socket Error # 10061\r\nConnection refused.");

    // A zone id is refused with its own message.
    const RunResult zone = RunCli({"--json", "[fe80::1%25lo]:80"});
    EXPECT_EQ(zone.exitCode, 1);
    const std::vector<json> refused = JsonLines(zone.out);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["error"]["message"],
              "IPv6 addresses with a zone id are not supported: [fe80::1%25lo]");
}

// --resolve gives localhost the addresses of the test; the Host header keeps the name.
TEST(HostrixCli, ResolveConnectsToTheGivenAddressesInTheirOrder)
{
    REQUIRE_IPV6_LOOPBACK();
    for (const std::string listening : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(listening);
        ScriptedServer server(EchoPathServer(), listening);
        const std::string port = std::to_string(server.Port());
        const std::string host = "localhost:" + port;
        const RunResult run =
            RunCli({"-v", "--resolve", "localhost:" + port + ":[::1],127.0.0.1", host + "/r"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, SuccessLines(host + "/r", "S/r"));
        EXPECT_EQ(run.err.find("Resolving"), std::string::npos) << run.err;
        ASSERT_TRUE(server.WaitForClosed(0, 5s));
        EXPECT_NE(server.Received(0).find("\r\nHost: " + host + "\r\n"), std::string::npos);
    }
}

// The first address drops the connect; the second answers long before the connect time-out
// of ten minutes (waiting it out would end in the runner's limit of 60 s, a failure).
TEST(HostrixCli, ResolveMovesOnFromAnAddressThatDoesNotAnswer)
{
    ScriptedServer server(EchoPathServer());
    test::UnresponsiveListener blackhole("127.0.0.2", server.Port());
    const std::string port = std::to_string(server.Port());
    const RunResult run =
        RunCli({"--json", "--timeout", "600000", "--resolve",
                "localhost:" + port + ":127.0.0.2,127.0.0.1", "localhost:" + port});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["server"], "S/");
}

TEST(HostrixCli, ResolveReachesNginxOnAnotherLoopbackAddress)
{
    REQUIRE_PROGRAM("nginx");
    std::string config = PeerConfig("nginx.conf");
    const std::size_t listen = config.find("127.0.0.1:@PORT@");
    ASSERT_NE(listen, std::string::npos);
    config.replace(listen, 9, "@ADDR@");
    RealServer nginx("nginx", "nginx.conf", config, {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"},
                     "nginx.pid", "127.0.0.2");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const std::string port = std::to_string(nginx.Port());
    const std::string host = "localhost:" + port;
    // Without the mapping localhost is 127.0.0.1, where nothing listens on that port.
    const RunResult plain = RunCli({host});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.out, ErrorLine(host));
    // The identification probes go to the same address.
    const RunResult run = RunCli({"--json", "--identify", "--resolve", "other:1:127.0.0.1",
                                  "--resolve", "localhost:" + port + ":127.0.0.2", host});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["server"].get<std::string>().rfind("nginx/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0]["identity"]["product"], "nginx") << lines[0];
    EXPECT_EQ(lines[0]["identity"]["server_header"], "agrees") << lines[0];
}

} // namespace
} // namespace hostrix
