// What the tests of the terminal program share: running it, and the lines it prints.
#pragma once

#include "support/ChildProcess.h"
#include "support/JsonLines.h"
#include "support/QueryRequest.h"
#include "support/RealServer.h"
#include "support/ScriptedServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TlsNginx.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix::clitest {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConfig;
using test::RealServer;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TestCertificates;
using test::TlsNginx;

using RunResult = test::ChildRun;
using RunInput = test::ChildInput;
using test::JsonLines;

// Runs hostrix-cli with `args`, collecting both output streams; kills it after 60 s.
inline RunResult RunCli(const std::vector<std::string>& args, const RunInput& input = {})
{
    return test::RunProgram(HOSTRIX_CLI_PATH, args, input);
}

inline std::string Loopback(std::uint16_t port, const std::string& path = "")
{
    return "127.0.0.1:" + std::to_string(port) + path;
}

// A port on ::1 where nothing listens (bound once, then released).
inline std::uint16_t UnusedPort6()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin6_port);
}

inline std::string SuccessLines(const std::string& host, const std::string& server)
{
    return "\"" + host + "\" HTTP szervere:\n" + server + "\n";
}

inline std::string ErrorLine(const std::string& host, const std::string& scheme = "http")
{
    return "\"" + scheme + "://" + host + "\" címre kapcsolódáskor hiba lépett fel!\n";
}

// The request path of a request head ("/" for "HEAD / HTTP/1.1").
inline std::string PathOf(const std::string& head)
{
    const std::size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

// A server that answers each HEAD with 200 and "Server: S<path>".
inline ScriptedServer::Script EchoPathServer()
{
    return [](ScriptedPeer& peer) {
        const std::string head = peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: S" + PathOf(head) + "\r\nContent-Length: 0\r\n\r\n");
    };
}

#define REQUIRE_IPV6_LOOPBACK()                                                                    \
    if (!test::Ipv6LoopbackAvailable()) {                                                          \
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";                     \
    }

#define REQUIRE_TLS_NGINX(nginx)                                                                   \
    if (!TlsNginx::Available()) {                                                                  \
        GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";                    \
    }                                                                                              \
    ASSERT_TRUE(TestCertificates::Get().Error.empty()) << TestCertificates::Get().Error;           \
    ASSERT_TRUE((nginx).Running()) << (nginx).Error()

} // namespace hostrix::clitest
