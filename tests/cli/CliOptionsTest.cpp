// The options of hostrix-cli read as a unit: what a command line asks for, and the one line
// that names its fault.
#include "cli/CliOptions.h"

#include "cli/CliOptionChecks.h"
#include "cli/SurveyIO.h"
#include "support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using Environment = std::map<std::string, std::string>;

// Reads `AArgs` with `AEnv` as the whole environment; cpRun, or the ECliUsage text.
struct Read
{
    TCliParseResult result = cpUsage;
    TCliOptions options;
    std::string text;  // help or version
    std::string fault; // ECliUsage's message
};

Read ReadArgs(const std::vector<std::string>& AArgs, const Environment& AEnv = {})
{
    Read read;
    try {
        read.result = ReadCliOptions(AArgs, read.options, read.text, [&AEnv](const char* AName) {
            const auto found = AEnv.find(AName);
            return found != AEnv.end() ? found->second.c_str() : nullptr;
        });
    } catch (const ECliUsage& e) {
        read.result = cpUsage;
        read.fault = e.Message();
    }
    return read;
}

TEST(CliOptions, WrongUsageIsOneLineNamingTheFault)
{
    struct Case
    {
        std::vector<std::string> args;
        Environment env;
        std::string fault; // a part of the message
    };
    const Case cases[] = {
        {{}, {}, "no HOST given (see hostrix-cli --help)"},
        {{"--jobs", "0", "h"}, {}, "--jobs"},
        {{"--proxy", "p:0", "h"}, {}, "'p:0': port '0' is not a number from 1 to 65535"},
        {{"--proxy", "p", "h"}, {}, "no port in 'p' (HOST:PORT)"},
        {{"--socks5", "http://p:1", "h"}, {}, "unsupported scheme 'http' (no scheme belongs here)"},
        {{"::1"}, {}, "invalid host '::1': IPv6 addresses go in brackets: [::1]"},
        {{"[::1%25lo]:8080"}, {}, "IPv6 addresses with a zone id are not supported: [::1%25lo]"},
        {{"127.0.0.1:98616"}, {}, "port '98616' is not a number from 1 to 65535"},
        {{"h", "ftp://127.0.0.1:8080/"}, {}, "unsupported scheme 'ftp'"},
        {{"127.0.0.1:8080", "/status"}, {}, "invalid host '/status': no host"},
        {{"--max-time", "-1", "h"}, {}, "--max-time"},
        {{"--socks-user", "me", "h"}, {}, "--socks4, --socks4a or --socks5"},
        {{"--socks4", "s:1", "--socks5", "s:2", "h"}, {}, "excludes"},
        {{"--shard", "3/2", "h"}, {}, "expected K/N with 1 <= K <= N, got '3/2'"},
        {{"--insecure", "h"}, {}, "--insecure requires --https or --follow-https"},
        {{"--cacert", "ca.pem", "h"}, {}, "--cacert requires --https or --follow-https"},
        {{"--identify", "--socks5", "s:1", "h"}, {}, "--identify excludes --socks5"},
        {{"--identify", "h"},
         {{"http_proxy", "http://127.0.0.1:3128"}},
         "http_proxy names a proxy for 'h' (add it to --noproxy)"},
        {{"-b", "/nonexistent/cookies.txt", "h"}, {}, "--cookie: no such file"},
        {{"-c", "/nonexistent/folder/jar.txt", "h"}, {}, "--cookie-jar: no folder"},
        {{"--report", "/nonexistent/folder/r.html", "h"}, {}, "--report: "},
        {{"-f", "/nonexistent/hosts.txt"}, {}, "--file: cannot read '/nonexistent/hosts.txt'"},
        {{"h"}, {{"all_proxy", "ftp://127.0.0.1:21"}}, "all_proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const Read read = ReadArgs(c.args, c.env);
        EXPECT_EQ(read.result, cpUsage);
        EXPECT_NE(read.fault.find(c.fault), std::string::npos) << read.fault;
        EXPECT_EQ(read.fault.find('\n'), std::string::npos) << read.fault;
    }
}

TEST(CliOptions, HelpAndVersionAreTextsAndNoRun)
{
    const Read help = ReadArgs({"--help"});
    EXPECT_EQ(help.result, cpDone);
    EXPECT_NE(help.text.find("--max-redirects"), std::string::npos);
    const Read version = ReadArgs({"--version"});
    EXPECT_EQ(version.result, cpDone);
    EXPECT_EQ(version.text, std::string(CliVersionText) + "\n");
}

TEST(CliOptions, ProxiesAndPasswordsComeFromTheOptionsAndTheEnvironment)
{
    const Read read = ReadArgs({"--proxy", "[::1]:3128", "--proxy-user", "me", "h"},
                               {{"HOSTRIX_PROXY_PASSWORD", "pw"}});
    ASSERT_EQ(read.result, cpRun) << read.fault;
    EXPECT_EQ(read.options.Proxy.Host, "[::1]");
    EXPECT_EQ(read.options.Proxy.Port, 3128);
    EXPECT_EQ(read.options.ProxyPassword, "pw");
    const TProxyRoute route = read.options.Proxies.RouteFor("http", "h");
    EXPECT_EQ(route.Http.Host, "::1");
    EXPECT_EQ(route.Http.Password, "pw");
    EXPECT_EQ(route.Source, "--proxy");

    const Read env =
        ReadArgs({"h", "x.lan"}, {{"http_proxy", "http://127.0.0.1:8888"}, {"no_proxy", ".lan"}});
    ASSERT_EQ(env.result, cpRun) << env.fault;
    EXPECT_EQ(env.options.Proxies.RouteFor("http", "h").Http.Port, 8888);
    EXPECT_TRUE(env.options.Proxies.RouteFor("http", "x.lan").Direct());
}

TEST(CliOptions, HostsComeFromTheArgumentsThenTheFileAndAShardKeepsEveryNth)
{
    test::TempFolder folder("hostrix-cli-options");
    const std::string file = folder.File("hosts.txt");
    std::ofstream(file) << "# comment\nc\r\n\n  \nd\ne\n";
    // The file is read as the survey needs its hosts.
    const auto hostsOf = [](const TCliOptions& AOptions) {
        std::vector<std::string> hosts;
        std::unique_ptr<THostSource> source = OpenHostSource(AOptions);
        for (std::string host; source->Next(host);) {
            hosts.push_back(host);
        }
        return hosts;
    };
    const Read all = ReadArgs({"a", "b", "-f", file});
    ASSERT_EQ(all.result, cpRun) << all.fault;
    EXPECT_EQ(all.options.Hosts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hostsOf(all.options), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    const Read shard = ReadArgs({"a", "b", "-f", file, "--shard", "2/2", "--shard-by", "position"});
    ASSERT_EQ(shard.result, cpRun) << shard.fault;
    EXPECT_EQ(hostsOf(shard.options), (std::vector<std::string>{"b", "d"}));
    // By default a shard keeps the hosts whose hash falls into it.
    const Read hashed = ReadArgs({"a", "b", "-f", file, "--shard", "2/2"});
    ASSERT_EQ(hashed.result, cpRun) << hashed.fault;
    std::vector<std::string> expected;
    for (const char* host : {"a", "b", "c", "d", "e"}) {
        if (ShardOfHost(host, 2) == 2) {
            expected.push_back(host);
        }
    }
    EXPECT_EQ(hostsOf(hashed.options), expected);
    EXPECT_TRUE(ReadArgs({"https://a/"}).options.HttpsHosts);
}

TEST(CliOptions, ACookieFileIsReadUnlessItIsTheJarThisRunStarts)
{
    test::TempFolder folder("hostrix-cli-options");
    const std::string cookies = folder.File("cookies.txt");
    const std::string jar = folder.File("jar.txt");
    std::ofstream(cookies) << "127.0.0.1\tFALSE\t/\tFALSE\t0\ta\tb\n";
    const Read read = ReadArgs({"-b", cookies, "h"});
    ASSERT_EQ(read.result, cpRun) << read.fault;
    EXPECT_EQ(read.options.CookieText, "127.0.0.1\tFALSE\t/\tFALSE\t0\ta\tb\n");
    const Read fresh = ReadArgs({"-b", jar, "-c", jar, "h"});
    ASSERT_EQ(fresh.result, cpRun) << fresh.fault;
    EXPECT_EQ(fresh.options.CookieText, "");
}

TEST(CliOptions, ResolveEntriesReadHostPortAndAddressesOrRefuseTheWholeText)
{
    using Addresses = std::vector<std::string>;
    struct Case
    {
        std::string text;
        bool accepted;
        std::string host;
        int port;
        Addresses addresses;
    };
    const std::vector<Case> cases = {
        {"localhost:8080:127.0.0.2", true, "localhost", 8080, {"127.0.0.2"}},
        {"localhost:8080:[::1],127.0.0.1", true, "localhost", 8080, {"[::1]", "127.0.0.1"}},
        {"LocalHost:1:::1", true, "LocalHost", 1, {"::1"}},
        {"[::1]:65535:127.0.0.1", true, "[::1]", 65535, {"127.0.0.1"}},
        {"%6Cocalhost:80:127.0.0.1", true, "localhost", 80, {"127.0.0.1"}},
        {"localhost:8080", false, "", 0, {}},
        {"localhost:8080:", false, "", 0, {}},
        {":8080:127.0.0.1", false, "", 0, {}},
        {"localhost::127.0.0.1", false, "", 0, {}},
        {"localhost:0:127.0.0.1", false, "", 0, {}},
        {"localhost:65536:127.0.0.1", false, "", 0, {}},
        {"localhost:80a:127.0.0.1", false, "", 0, {}},
        {"localhost:8080:localhost", false, "", 0, {}},
        {"localhost:8080:127.0.0.1,", false, "", 0, {}},
        {"localhost:8080:127.0.0.1,,::1", false, "", 0, {}},
        {"localhost:8080:127.1", false, "", 0, {}},
        {"localhost:8080:[127.0.0.1]", false, "", 0, {}},
        {"localhost:8080:[fe80::1%lo]", false, "", 0, {}},
        {"[::1:8080:127.0.0.1", false, "", 0, {}},
        {"http://localhost:80:127.0.0.1", false, "", 0, {}},
        {"[::1%25lo]:80:127.0.0.1", false, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const TCliResolveEntry entry = ParseResolveEntry(c.text);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(entry.Host, c.host);
            EXPECT_EQ(entry.Port, c.port);
            EXPECT_EQ(entry.Addresses, c.addresses);
        } catch (const ECliUsage& e) {
            EXPECT_FALSE(c.accepted) << e.Message();
            EXPECT_NE(e.Message().find(c.text), std::string::npos) << e.Message();
        }
    }
}

} // namespace
} // namespace hostrix
