#include "support/RealServer.h"

#include "core/Files.h"
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hostrix::test {

namespace fs = std::filesystem;

namespace {

bool Accepts(const std::string& address, std::uint16_t port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(sockaddr_in);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return ok;
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::unique_ptr<RealServer> StartNginx()
{
    return std::make_unique<RealServer>(
        "nginx", "nginx.conf", PeerConfig("nginx.conf"),
        std::vector<std::string>{"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
}

std::unique_ptr<RealServer> StartLighttpd()
{
    return std::make_unique<RealServer>("lighttpd", "lighttpd.conf", PeerConfig("lighttpd.conf"),
                                        std::vector<std::string>{"-D", "-f", "@DIR@/lighttpd.conf"},
                                        "");
}

std::unique_ptr<RealServer> StartPythonHttpServer()
{
    return std::make_unique<RealServer>("python3", "", "",
                                        std::vector<std::string>{"-m", "http.server", "@PORT@",
                                                                 "--bind", "127.0.0.1",
                                                                 "--directory", "@WWW@"},
                                        "");
}

WebServers::WebServers()
    : nginx_(StartNginx()), lighttpd_(StartLighttpd()), python_(StartPythonHttpServer())
{
    for (const RealServer* server : {nginx_.get(), lighttpd_.get(), python_.get()}) {
        if (server->Running()) {
            std::ofstream(server->Www() + "/index.html") << "hello\n";
        }
    }
}

bool WebServers::Running() const
{
    return nginx_->Running() && lighttpd_->Running() && python_->Running();
}

std::string WebServers::Error() const
{
    std::string error;
    for (const RealServer* server : {nginx_.get(), lighttpd_.get(), python_.get()}) {
        if (!server->Running()) {
            error += (error.empty() ? "" : "; ") + server->Error();
        }
    }
    return error;
}

std::vector<std::string> WebServers::Hosts() const
{
    return {nginx_->HostPort(), lighttpd_->HostPort(), python_->HostPort()};
}

std::string PeerConfig(const std::string& name)
{
    std::string text;
    ReadWholeFile((std::filesystem::path(HOSTRIX_PEERS_DIR) / name).string(), text);
    return text;
}

std::string DanteConfig()
{
    // Run as root, dante insists on users to switch to; run as another user it cannot switch
    // and stays that user, so the two user lines are left out.
    const std::string users =
        ::geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
    return "logoutput: @DIR@/log\n"
           "internal: 127.0.0.1 port = @PORT@\n"
           "external: 127.0.0.1\n"
           "socksmethod: none\n"
           "clientmethod: none\n" +
           users +
           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
}

std::uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool RealServer::Available(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string RealServer::HostPort() const
{
    return test::HostPort(address_, port_);
}

std::string RealServer::Url(const std::string& path) const
{
    return "http://" + HostPort() + path;
}

std::string RealServer::Fill(std::string text) const
{
    Replace(text, "@DIR@", dir_);
    Replace(text, "@WWW@", www_);
    Replace(text, "@PORT@", std::to_string(port_));
    Replace(text, "@ADDR@", address_);
    return text;
}

RealServer::RealServer(const std::string& program, const std::string& configName,
                       const std::string& config, std::vector<std::string> argv,
                       const std::string& pidFile, const std::string& address)
    : address_(address)
{
    std::string pattern = (fs::temp_directory_path() / "hostrix-peer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a temporary folder";
        return;
    }
    dir_ = pattern;
    www_ = dir_ + "/www";
    fs::create_directories(www_);
    fs::permissions(dir_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    pidFile_ = pidFile.empty() ? std::string() : dir_ + "/" + pidFile;

    // The free port may be taken by a parallel test before the server binds it; a server
    // that then fails is started again on another port.
    constexpr int kStartAttempts = 3;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (!configName.empty()) {
            std::ofstream(dir_ + "/" + configName) << Fill(config);
        }
        std::vector<std::string> args{program};
        for (const std::string& a : argv) {
            args.push_back(Fill(a));
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> raw;
            for (std::string& a : args) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            ::setpgid(0, 0);
            ::execvp(program.c_str(), raw.data());
            ::_exit(127);
        }
        child_ = pid;
        bool failed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            // A daemon with a pid file writes it once every socket of its configuration is
            // open: before that, a port that answers may be another test's, taken while this
            // server still waits to bind it.
            if (Accepts(address_, port_) && (pidFile_.empty() || fs::exists(pidFile_))) {
                running_ = true;
                return;
            }
            // A daemon's first process ends with 0 once it has forked; any other end before
            // listening is a failed start.
            int status = 0;
            if (child_ > 0 && ::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!failed) {
            break;
        }
    }
    error_ = program + " did not listen on port " + std::to_string(port_);
}

RealServer::~RealServer()
{
    if (!pidFile_.empty()) {
        std::ifstream in(pidFile_);
        pid_t daemon = 0;
        if (in >> daemon && daemon > 0) {
            ::kill(daemon, SIGTERM);
            for (int i = 0; i < 200 && ::kill(daemon, 0) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (child_ > 0) {
        ::kill(child_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(child_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(child_, &status, WNOHANG) == 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, &status, 0);
        }
    }
    std::error_code ignored;
    if (!dir_.empty()) {
        fs::remove_all(dir_, ignored);
    }
}

} // namespace hostrix::test
