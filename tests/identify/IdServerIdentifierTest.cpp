// The identifier against scripted peers, and hostrix-cli --identify against real servers
// started with their Server headers removed or forged.
#include "identify/IdServerIdentifier.h"

#include "core/IdException.h"
#include "support/ChildProcess.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace hostrix {
namespace {

using namespace std::chrono_literals;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;

TEST(TIdServerIdentifier, APeerThatClosesOrStallsOnEveryProbeIsUnknownAndEachProbeEnds)
{
    struct Case
    {
        const char* name;
        ScriptedServer::Script script;
        const char* outcome;
        bool everyProbe; // or as many as the host's deadline leaves room for
    };
    const Case cases[] = {
        {"closes", [](ScriptedPeer& p) { p.ReadRequestHead(), p.Close(); }, "closed", true},
        {"stalls", [](ScriptedPeer& p) { p.NeverAnswer(); }, "timeout", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        TIdServerIdentifier identifier;
        identifier.ProbeTimeout = 100;
        const TIdServerIdentity identity = identifier.Identify("127.0.0.1", server.Port());
        EXPECT_EQ(identity.Product, "unknown");
        EXPECT_EQ(identity.ServerHeader, shAbsent);
        if (c.everyProbe) {
            EXPECT_EQ(identity.Probes, static_cast<int>(ServerProbes().size()));
        } else {
            // Each stall costs a whole time-out; the host's deadline holds eight of them.
            EXPECT_LE(identity.Probes, TIdServerIdentifier::HostDeadlineFactor);
            EXPECT_GE(identity.Probes, 2);
        }
        EXPECT_EQ(server.ConnectionCount(), identity.Probes);
        // Each probe ends on its own, the way the peer made it end.
        for (const TIdProbeReply& reply : RunProbes("127.0.0.1", server.Port(), 100)) {
            EXPECT_EQ(ProbeOutcomeName(reply.Outcome), std::string(c.outcome)) << reply.Probe;
            EXPECT_EQ(reply.Raw, "") << reply.Probe;
        }
        server.Stop();
    }
}

// Nothing listening: one refused connect, and no probe after it.
TEST(TIdServerIdentifier, AHostThatRefusesTheFirstProbeIsAskedNoMore)
{
    TIdServerIdentifier identifier;
    identifier.ProbeTimeout = 300;
    const TIdServerIdentity identity = identifier.Identify("127.0.0.1", test::UnusedLoopbackPort());
    EXPECT_EQ(identity.Probes, 1);
    EXPECT_EQ(identity.Product, "unknown");
    EXPECT_FALSE(identity.Origin.has_value());
}

// A name pinned to an address (hostrix-cli --resolve) sends the probes there; the Host lines
// keep the name.
TEST(TIdServerIdentifier, ProbesGoToTheAddressesGivenForTheHost)
{
    ScriptedServer server(
        [](ScriptedPeer& p) {
            p.ReadRequestHead();
            p.Send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            p.Close();
        },
        "127.0.0.2");
    const std::string port = std::to_string(server.Port());
    TIdServerIdentifier identifier;
    identifier.ProbeTimeout = 2000;
    identifier.AddressMap.Add("localhost", std::stoi(port), {"127.0.0.2"});
    const TIdServerIdentity identity = identifier.IdentifyHostText("localhost:" + port);
    EXPECT_EQ(identity.Probes, static_cast<int>(ServerProbes().size()));
    EXPECT_EQ(server.ConnectionCount(), identity.Probes);
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_NE(server.Received(0).find("\r\nHost: localhost:" + port + "\r\n"), std::string::npos)
        << server.Received(0);
}

TEST(TIdServerIdentifier, ComparesTheServerHeaderWithTheBehaviour)
{
    // A one-product database made from the replies of a scripted "alpha".
    const auto reply = [](const std::string& AServer) {
        return [AServer](ScriptedPeer& p) {
            p.ReadRequestHead();
            p.Send("HTTP/1.1 418 Alpha Says No\r\n" + AServer +
                   "X-Alpha: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            p.Close();
        };
    };
    TIdTranscript recorded;
    recorded.Meta = {"alpha", "1", "default", std::nullopt, "", "", ""};
    {
        ScriptedServer server(reply("Server: Alpha/1.0\r\n"));
        recorded.Replies = RunProbes("127.0.0.1", server.Port(), 2000);
    }
    TIdFingerprintDatabase db = TIdFingerprintDatabase::Build({recorded});
    ASSERT_EQ(db.Products.size(), 1u);

    struct Case
    {
        std::string serverLine;
        TIdServerHeaderVerdict verdict;
        std::string claimed;
    };
    const Case cases[] = {
        {"Server: alpha/2.0 (Linux)\r\n", shAgrees, "alpha/2.0 (Linux)"},
        {"Server: nginx/1.22.1\r\n", shDisagrees, "nginx/1.22.1"},
        {"", shAbsent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverLine);
        ScriptedServer server(reply(c.serverLine));
        TIdServerIdentifier identifier(&db);
        const TIdServerIdentity identity =
            identifier.IdentifyHostText("http://127.0.0.1:" + std::to_string(server.Port()) + "/x");
        EXPECT_EQ(identity.Product, "alpha");
        EXPECT_EQ(identity.ServerHeader, c.verdict);
        EXPECT_EQ(identity.ClaimedServer, c.claimed);
    }
    // The scheme in any case and credentials before the host are not part of the host.
    ScriptedServer server(reply(""));
    TIdServerIdentifier identifier(&db);
    const TIdServerIdentity identity =
        identifier.IdentifyHostText("HTTP://user:pw@127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(identity.Product, "alpha");
    // The probes speak HTTP and HTTPS: a host of another scheme is refused, not probed.
    try {
        identifier.IdentifyHostText("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
        ADD_FAILURE() << "an ftp host was probed";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid host: unsupported scheme 'ftp' (http and https are supported)");
    }
    EXPECT_EQ(server.ConnectionCount(), identity.Probes);
}

// Runs hostrix-cli with the blank-separated `args`; its standard output.
std::string RunCli(const std::string& args, int* AExit)
{
    std::istringstream words(args);
    const std::vector<std::string> list{std::istream_iterator<std::string>(words), {}};
    const test::ChildRun run = test::RunProgram(HOSTRIX_CLI_PATH, list);
    *AExit = run.exitCode;
    return run.out;
}

TEST(HostrixCliIdentify, NamesRealServersWithRemovedOrForgedServerHeaders)
{
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("lighttpd");
    REQUIRE_PROGRAM("apache2");
    REQUIRE_PROGRAM("python3");
    const std::string headersMore = "/usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so";
    ASSERT_TRUE(std::ifstream(headersMore).good())
        << "libnginx-mod-http-headers-more-filter is missing (scripts/deps.sh installs it)";

    // nginx without its version, claiming to be Apache.
    RealServer nginx("nginx", "nginx.conf",
                     "load_module " + headersMore +
                         ";\ndaemon on; pid @DIR@/nginx.pid; error_log @DIR@/err.log;\n"
                         "events {}\nhttp { access_log off; server_tokens off;\n"
                         "  more_set_headers \"Server: Apache/2.4.41\";\n"
                         "  server { listen 127.0.0.1:@PORT@; root @WWW@; } }\n",
                     {"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    // lighttpd without a Server header.
    RealServer lighttpd("lighttpd", "lighttpd.conf",
                        "server.document-root = \"@WWW@\"\nserver.bind = \"127.0.0.1\"\n"
                        "server.port = @PORT@\nserver.errorlog = \"@DIR@/err.log\"\n"
                        "index-file.names = ( \"index.html\" )\nserver.tag = \"\"\n",
                        {"-D", "-f", "@DIR@/lighttpd.conf"}, "");
    // Apache always sends its name; ServerTokens cuts it to the bare product.
    RealServer apache(
        "apache2", "apache.conf",
        "ServerRoot /etc/apache2\n"
        "LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so\n"
        "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
        "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so\n"
        "TypesConfig /etc/mime.types\n"
        "LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so\n"
        "ServerName localhost\nListen 127.0.0.1:@PORT@\nPidFile @DIR@/pid\n"
        "DefaultRuntimeDir @DIR@\nMutex file:@DIR@ default\nErrorLog @DIR@/err.log\n"
        "DocumentRoot @WWW@\nUser www-data\nGroup www-data\nDirectoryIndex index.html\n"
        "ServerTokens Prod\nServerSignature Off\n",
        {"-f", "@DIR@/apache.conf", "-k", "start"}, "pid");
    // Python's http.server claiming to be nginx.
    RealServer python("python3", "server.py",
                      "import functools, http.server\n"
                      "class H(http.server.SimpleHTTPRequestHandler):\n"
                      "    server_version = 'nginx/1.22.1'\n    sys_version = ''\n"
                      "    def log_message(self, *args):\n        pass\n"
                      "http.server.ThreadingHTTPServer(('127.0.0.1', @PORT@), "
                      "functools.partial(H, directory='@WWW@')).serve_forever()\n",
                      {"@DIR@/server.py"}, "");
    const std::array<const RealServer*, 4> servers = {&nginx, &lighttpd, &apache, &python};
    for (const RealServer* server : servers) {
        ASSERT_TRUE(server->Running()) << server->Error();
        std::ofstream(server->Www() + "/index.html") << "hello\n";
    }

    struct Expected
    {
        std::string product;
        std::string serverHeader;
        std::string nearest; // the best candidate
    };
    const std::map<std::string, Expected> expected = {
        {nginx.HostPort(), {"nginx", "disagrees", "nginx"}},
        {lighttpd.HostPort(), {"lighttpd", "absent", "lighttpd"}},
        {apache.HostPort(), {"apache", "agrees", "apache"}},
        // Python's http.server is the family of servers built on it.
        {python.HostPort(), {"python-basehttp", "disagrees", "python_http_server"}},
    };
    std::string hosts;
    for (const RealServer* server : servers) {
        hosts += " " + server->HostPort();
    }
    // Every probe, then the early stop: the same answers from fewer probes.
    std::map<std::string, nlohmann::json> full;
    for (const std::string mode : {"--identify=full", "--identify"}) {
        SCOPED_TRACE(mode);
        int exitCode = -1;
        const std::string out =
            RunCli(mode + " --probe-timeout 1000 -j 4 --json" + hosts, &exitCode);
        std::istringstream lines(out);
        int seen = 0;
        for (std::string line; std::getline(lines, line); ++seen) {
            const nlohmann::json object = nlohmann::json::parse(line);
            const std::string host = object.at("host");
            SCOPED_TRACE(host);
            const nlohmann::json& identity = object.at("identity");
            EXPECT_EQ(identity.at("product"), expected.at(host).product) << identity;
            EXPECT_EQ(identity.at("server_header"), expected.at(host).serverHeader);
            EXPECT_GE(identity.at("confidence").get<double>(), 0.5);
            EXPECT_LE(identity.at("confidence").get<double>(), 1.0);
            ASSERT_FALSE(identity.at("candidates").empty());
            EXPECT_EQ(identity.at("candidates")[0].at("product"), expected.at(host).nearest);
            EXPECT_TRUE(identity.at("origin").is_null());
            if (full.count(host) == 0) {
                EXPECT_EQ(identity.at("probes"), static_cast<int>(ServerProbes().size()));
                full[host] = identity;
            } else {
                EXPECT_LT(identity.at("probes"), full[host].at("probes"));
                EXPECT_EQ(identity.at("product"), full[host].at("product"));
            }
        }
        EXPECT_EQ(seen, 4);
    }

    // The text form: the usual lines, then the indented identity line.
    int exitCode = -1;
    const std::string text = RunCli("--identify " + nginx.HostPort(), &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(text.find("\nApache/2.4.41\n  behaves like: nginx ("), std::string::npos) << text;
    EXPECT_NE(text.find("), Server header disagrees: claims Apache/2.4.41\n"), std::string::npos)
        << text;
}

// nginx and Apache as reverse proxies before Python's http.server and Gunicorn, with the
// Server header removed or forged: the front named from its own replies, the origin from
// what it passed on.
TEST(HostrixCliIdentify, NamesAFrontAndTheOriginBehindIt)
{
    for (const char* program : {"nginx", "apache2", "python3", "gunicorn"}) {
        REQUIRE_PROGRAM(program);
    }
    const std::string headersMore = "/usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so";
    ASSERT_TRUE(std::ifstream(headersMore).good())
        << "libnginx-mod-http-headers-more-filter is missing (scripts/deps.sh installs it)";
    RealServer python("python3", "server.py",
                      "import functools, http.server\n"
                      "class H(http.server.SimpleHTTPRequestHandler):\n"
                      "    def log_message(self, *args):\n        pass\n"
                      "http.server.ThreadingHTTPServer(('127.0.0.1', @PORT@), "
                      "functools.partial(H, directory='@WWW@')).serve_forever()\n",
                      {"@DIR@/server.py"}, "");
    RealServer gunicorn(
        "gunicorn", "app.py",
        "def app(environ, start_response):\n"
        "    found = environ.get('PATH_INFO', '/') in ('/', '/index.html')\n"
        "    body = b'hello\\n' if found else b'not found\\n'\n"
        "    start_response('200 OK' if found else '404 Not Found',\n"
        "                   [('Content-Type', 'text/plain'), ('Content-Length', str(len(body)))])\n"
        "    return [body]\n",
        {"--bind", "127.0.0.1:@PORT@", "--workers", "1", "--chdir", "@DIR@", "app:app"}, "");
    ASSERT_TRUE(python.Running()) << python.Error();
    ASSERT_TRUE(gunicorn.Running()) << gunicorn.Error();
    std::ofstream(python.Www() + "/index.html") << "hello\n";

    // nginx: its Server line cleared from every reply, or forged.
    const auto nginx = [&headersMore](const RealServer& AOrigin, const std::string& AServer) {
        return std::make_unique<RealServer>(
            "nginx", "nginx.conf",
            "load_module " + headersMore +
                ";\ndaemon on; pid @DIR@/nginx.pid; error_log @DIR@/err.log;\n"
                "events {}\nhttp { access_log off; server_tokens off;\n" +
                (AServer.empty() ? "  more_clear_headers Server;\n"
                                 : "  more_set_headers \"Server: " + AServer + "\";\n") +
                "  server { listen 127.0.0.1:@PORT@; location / {\n"
                "    proxy_pass http://127.0.0.1:" +
                std::to_string(AOrigin.Port()) + ";\n    proxy_set_header Host $host; } } }\n",
            std::vector<std::string>{"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    };
    const auto apache = [](const RealServer& AOrigin) {
        const std::string modules = "/usr/lib/apache2/modules/";
        std::string conf = "ServerRoot /etc/apache2\n";
        for (const char* module :
             {"mpm_event", "authz_core", "mime", "dir", "proxy", "proxy_http"}) {
            conf += "LoadModule " + std::string(module) + "_module " + modules + "mod_" + module +
                    ".so\n";
        }
        conf += "TypesConfig /etc/mime.types\nServerName localhost\nListen 127.0.0.1:@PORT@\n"
                "PidFile @DIR@/pid\nDefaultRuntimeDir @DIR@\nMutex file:@DIR@ default\n"
                "ErrorLog @DIR@/err.log\nDocumentRoot @WWW@\nUser www-data\nGroup www-data\n"
                "ServerTokens Prod\nProxyPreserveHost On\nProxyPass / http://127.0.0.1:" +
                std::to_string(AOrigin.Port()) + "/\n";
        return std::make_unique<RealServer>(
            "apache2", "apache.conf", conf,
            std::vector<std::string>{"-f", "@DIR@/apache.conf", "-k", "start"}, "pid");
    };
    struct Case
    {
        const char* name;
        std::unique_ptr<RealServer> front;
        std::string product;
        std::string origin; // named behind it
        // None, the origin's own, or a forged one that names neither layer.
        std::string verdict;
    };
    Case cases[] = {
        {"nginx before http.server, no Server", nginx(python, ""), "nginx", "python-basehttp",
         "absent"},
        {"nginx before Gunicorn, forged", nginx(gunicorn, "Apache/2.4.41"), "nginx", "gunicorn",
         "disagrees"},
        {"Apache before http.server", apache(python), "apache", "python-basehttp", "agrees"},
        {"Apache before Gunicorn", apache(gunicorn), "apache", "gunicorn", "agrees"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.front->Running()) << c.front->Error();
        int exitCode = -1;
        const std::string out =
            RunCli("--identify --json --probe-timeout 1000 " + c.front->HostPort(), &exitCode);
        const nlohmann::json identity = nlohmann::json::parse(out).at("identity");
        EXPECT_EQ(identity.at("product"), c.product) << identity;
        EXPECT_EQ(identity.at("server_header"), c.verdict) << identity;
        const nlohmann::json& origin = identity.at("origin");
        ASSERT_TRUE(origin.is_object()) << identity;
        EXPECT_EQ(origin.at("product"), c.origin) << identity;
        EXPECT_GE(origin.at("confidence").get<double>(), 0.8);
        // The text form: the front, the origin (a family with its members) and the verdict.
        const std::string text = RunCli("--identify " + c.front->HostPort(), &exitCode);
        EXPECT_NE(text.find("  behaves like: " + c.product + " ("), std::string::npos) << text;
        EXPECT_NE(text.find(") in front of " + c.origin + " ("), std::string::npos) << text;
        EXPECT_NE(text.find("Server header " + c.verdict), std::string::npos) << text;
        if (c.origin == "python-basehttp") {
            EXPECT_NE(text.find("): python_http_server or another server on Python's "
                                "http.server, Server header "),
                      std::string::npos)
                << text;
        }
    }
}

// A host that refuses or never answers the query is not probed at all.
TEST(HostrixCliIdentify, ProbesNoHostWhoseQueryFoundNothingListeningOrTimedOut)
{
    ScriptedServer silent([](ScriptedPeer& p) { p.NeverAnswer(); });
    const std::string hosts[] = {"127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()),
                                 "127.0.0.1:" + std::to_string(silent.Port())};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        int exitCode = -1;
        const std::string out = RunCli("--identify --json --timeout 200 " + host, &exitCode);
        const nlohmann::json identity = nlohmann::json::parse(out).at("identity");
        EXPECT_EQ(identity.at("probes"), 0);
        EXPECT_EQ(identity.at("product"), "unknown");
    }
    EXPECT_EQ(silent.ConnectionCount(), 1); // the query's own
    silent.Stop();
}

// The first probe rides on the query's connection when the reply kept it alive. A server that
// closes after the query without saying so is probed on fresh connections only; both give
// the same answer, as their replies to the probes are the same.
TEST(HostrixCliIdentify, TheFirstProbeGoesOnTheQuerysConnectionWhenItStaysOpen)
{
    const auto script = [](bool AKeeps) {
        return [AKeeps](ScriptedPeer& p) {
            for (std::string head = p.ReadRequestHead(); !head.empty();
                 head = p.ReadRequestHead()) {
                const bool query = head.rfind("HEAD / ", 0) == 0;
                p.Send(query ? "HTTP/1.1 200 OK\r\nServer: S/1\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 400 No\r\nServer: S/1\r\nContent-Length: 3\r\n"
                               "Connection: close\r\n\r\nno\n");
                if (!query || !AKeeps) {
                    p.Close();
                    return;
                }
            }
        };
    };
    ScriptedServer keeps(script(true));
    ScriptedServer closes(script(false));
    int exitCode = -1;
    const std::string out = RunCli("--identify --json --probe-timeout 1000 " + keeps.HostPort() +
                                       " " + closes.HostPort(),
                                   &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::istringstream lines(out);
    std::map<std::string, nlohmann::json> identities;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        nlohmann::json identity = object.at("identity");
        identity.erase("elapsed_ms");
        identities[object.at("host")] = identity;
    }
    ASSERT_EQ(identities.size(), 2u) << out;
    const nlohmann::json& kept = identities[keeps.HostPort()];
    EXPECT_EQ(kept, identities[closes.HostPort()]);
    const int probes = kept.at("probes");
    EXPECT_GE(probes, 3);

    // What the servers saw: the query and the first probe on one connection, or apart.
    EXPECT_EQ(keeps.ConnectionCount(), probes);
    EXPECT_EQ(closes.ConnectionCount(), probes + 1);
    ASSERT_TRUE(keeps.WaitForClosed(0, 5s));
    ASSERT_TRUE(closes.WaitForClosed(1, 5s));
    const std::string missing = "GET /hostrix-probe-missing.html HTTP/1.1\r\n";
    const std::string kept0 = keeps.Received(0);
    EXPECT_EQ(kept0.rfind("HEAD / HTTP/1.1\r\n", 0), 0u) << kept0;
    EXPECT_NE(kept0.find("\r\n\r\n" + missing), std::string::npos) << kept0;
    // It may have gone on the closed connection too, before the close was seen.
    EXPECT_EQ(closes.Received(1).rfind(missing, 0), 0u) << closes.Received(1);
}

TEST(HostrixCliIdentify, IsOffByDefaultAndRefusesToGoAroundAProxy)
{
    ScriptedServer server([](ScriptedPeer& p) {
        p.ReadRequestHead();
        p.Send("HTTP/1.1 200 OK\r\nServer: S\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    int exitCode = -1;
    const std::string plain = RunCli("--json " + host, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(nlohmann::json::parse(plain).contains("identity"));
    EXPECT_EQ(server.ConnectionCount(), 1);
    RunCli("--identify --proxy 127.0.0.1:1 " + host, &exitCode);
    EXPECT_EQ(exitCode, 2);
    RunCli("--probe-timeout 100 " + host, &exitCode);
    EXPECT_EQ(exitCode, 2);
}

} // namespace
} // namespace hostrix
