// Starts a real server program on a loopback port for a test and stops it when the object
// goes away, also when the test fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostrix::test {

class RealServer
{
public:
    // `config` is written to `configName` in a fresh temporary folder after replacing @DIR@,
    // @WWW@ and @PORT@; `argv` (with the same replacements) is then started. A daemon that
    // forks is found again by the pid file `pidFile` (relative to the folder); a program that
    // stays in the foreground is the child itself (empty `pidFile`). Waits until the port
    // accepts connections on `address` (a loopback address, also put for @ADDR@).
    RealServer(const std::string& program, const std::string& configName, const std::string& config,
               std::vector<std::string> argv, const std::string& pidFile,
               const std::string& address = "127.0.0.1");
    ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    // Whether the program exists in PATH.
    static bool Available(const std::string& program);

    bool Running() const { return running_; }
    std::uint16_t Port() const { return port_; }
    // The address (an IPv6 one in brackets), ":" and the port.
    std::string HostPort() const;
    // "http://", HostPort() and the path.
    std::string Url(const std::string& path = "/") const;
    const std::string& Dir() const { return dir_; }
    const std::string& Www() const { return www_; }
    // Why the start failed, for the test's message.
    const std::string& Error() const { return error_; }

private:
    std::string Fill(std::string text) const;

    std::string address_;
    std::string dir_;
    std::string www_;
    std::string pidFile_;
    std::uint16_t port_ = 0;
    int child_ = -1;
    bool running_ = false;
    std::string error_;
};

// The text of a server configuration kept in tests/http/peers.
std::string PeerConfig(const std::string& name);

// The peers most tests query, each with its configuration from tests/http/peers and serving
// its Www() folder: nginx (a daemon, found again by its pid file), lighttpd in the
// foreground, and Python's http.server (an HTTP/1.0 peer that closes after each reply).
std::unique_ptr<RealServer> StartNginx();
std::unique_ptr<RealServer> StartLighttpd();
std::unique_ptr<RealServer> StartPythonHttpServer();

// nginx, lighttpd and Python's http.server (an HTTP/1.0 peer that closes after each reply),
// started as above, each serving an index.html that holds "hello\n". Tests that use them
// begin with REQUIRE_WEB_SERVERS().
class WebServers
{
public:
    WebServers();

    // Whether all three run; Error() tells why not.
    bool Running() const;
    std::string Error() const;
    const RealServer& Nginx() const { return *nginx_; }
    const RealServer& Lighttpd() const { return *lighttpd_; }
    const RealServer& Python() const { return *python_; }
    // HostPort() of each: nginx, lighttpd, Python's http.server.
    std::vector<std::string> Hosts() const;

private:
    std::unique_ptr<RealServer> nginx_;
    std::unique_ptr<RealServer> lighttpd_;
    std::unique_ptr<RealServer> python_;
};

// A dante configuration for SOCKS 4 and 5 without authentication on @PORT@. Dante stays in
// the foreground without -D, so the started child is the server to stop.
std::string DanteConfig();

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreeLoopbackPort();

} // namespace hostrix::test

// Skips the test when the program `name` is not installed.
#define REQUIRE_PROGRAM(name)                                                                      \
    if (!::hostrix::test::RealServer::Available(name)) {                                           \
        GTEST_SKIP() << name << " is not installed (scripts/deps.sh installs it)";                 \
    }

// Skips the test when a program of WebServers is not installed.
#define REQUIRE_WEB_SERVERS()                                                                      \
    REQUIRE_PROGRAM("nginx");                                                                      \
    REQUIRE_PROGRAM("lighttpd");                                                                   \
    REQUIRE_PROGRAM("python3")
