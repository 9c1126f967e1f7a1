/*
 * Runs nginx from a configuration template and counts it as started only once its server object
 * reports running and each TLS port accepts a connection. The constructor fills in the certificate
 * folder once, then makes up to three attempts, each with newly picked ports and a new RealServer.
 * WriteFile and AccessLog work in the folders of that server, so they need a constructor that got
 * past reading the certificates and the template; before that `server_` is null.
 */
#include "support/TlsNginx.h"

#include "core/Files.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix::test {

namespace {

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Whether 127.0.0.1:`port` accepts a connection within a few seconds.
bool Accepts(std::uint16_t port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since a socket whose connect failed cannot portably be used
        // for another connect.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TlsNginx::TlsNginx()
{
    const TestCertificates& certs = TestCertificates::Get();
    if (!certs.Error.empty()) {
        error_ = certs.Error;
        return;
    }
    std::string text;
    if (ReadWholeFile(HOSTRIX_PEERS_DIR "/nginx-tls.conf", text) != 0) {
        error_ = "cannot read " HOSTRIX_PEERS_DIR "/nginx-tls.conf";
        return;
    }
    // The certificate folder is the same for every attempt, but the port marks must stay in
    // `config`: each attempt fills a copy of its own.
    const std::string config = ReplaceAll(text, "@CERTS@", certs.Dir);
    // The table points at the public members, so one list serves both to fill the template and to
    // probe the ports, and the members end up with the ports of the last attempt.
    const std::vector<std::pair<const char*, std::uint16_t*>> ports = {
        {"@TLSPORT@", &TlsPort},
        {"@EXPIREDPORT@", &ExpiredPort},
        {"@OTHERPORT@", &OtherNamePort},
        {"@UNKNOWNPORT@", &UnknownIssuerPort},
        {"@NOALTNAMEPORT@", &NoAltNamePort}};
    // A port found free may be taken by another test before nginx binds it; nginx then
    // fails, while the plain port may still answer for someone else's server. So every port
    // must answer, or the start is tried again with new ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The server of the failed attempt goes first; assigning the new one alone would start it
        // while the old one still existed.
        server_.reset();
        std::string filled = config;
        for (const auto& [name, port] : ports) {
            *port = FreeLoopbackPort();
            filled = ReplaceAll(filled, name, std::to_string(*port));
        }
        server_ = std::make_unique<RealServer>(
            "nginx", "nginx.conf", filled,
            std::vector<std::string>{"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
        PlainPort = server_->Port();
        bool answering = server_->Running();
        for (const auto& entry : ports) {
            // After the first port that does not answer, the others are not probed, so a failed
            // attempt waits through one five-second limit and not five.
            answering = answering && Accepts(*entry.second);
        }
        if (answering) {
            ready_ = true;
            return;
        }
    }
    error_ = server_->Running() ? "not every port of nginx answered" : server_->Error();
}

std::string TlsNginx::Error() const
{
    return error_;
}

void TlsNginx::WriteFile(const std::string& path, const std::string& content) const
{
    const std::filesystem::path file = std::filesystem::path(Www()) / path;
    // Folders already there are no error. The temporary stream below is closed at the end of its
    // statement, so the content is handed to the system before a request can ask for it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string TlsNginx::AccessLog(std::size_t lines) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::string log;
        ReadWholeFile((std::filesystem::path(server_->Dir()) / "access.log").string(), log);
        // Only finished lines count, as each ends in a line feed. With `lines` 0 the first read is
        // returned; at the deadline the log comes back as it is, perhaps with fewer lines than
        // asked for.
        const auto written = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        if (written >= lines || std::chrono::steady_clock::now() >= deadline) {
            return log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace hostrix::test
