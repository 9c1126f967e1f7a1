// A long run of server queries in one process against loopback peers that answer, refuse,
// reset or stay silent: nothing may pile up (descriptors, threads, memory).
#include "query/ServerQuery.h"
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back and slow every call down: a shorter run checks
// descriptors and threads, and the resident size is not looked at.
constexpr int kQueries = 1000;
constexpr bool kCheckMemory = false;
#else
constexpr int kQueries = 10000;
constexpr bool kCheckMemory = true;
#endif
constexpr int kWarmUp = 1000;

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count - 1; // the directory's own descriptor
}

long StatusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// Loopback listeners on one thread: one answers every request head with a reply that has a
// "Server" value, one resets the connection after the head, one never answers.
class SoakServer
{
public:
    enum Mode
    {
        Answer,
        Reset,
        Silent
    };

    SoakServer()
    {
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        for (int mode = Answer; mode <= Silent; ++mode) {
            listeners_[mode] = Listen(ports_[mode]);
        }
        thread_ = std::thread([this] { Loop(); });
    }
    ~SoakServer()
    {
        const char byte = 0;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
        for (const Client& client : clients_) {
            ::close(client.fd);
        }
        for (const int fd : listeners_) {
            ::close(fd);
        }
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    std::uint16_t Port(Mode mode) const { return ports_[mode]; }

    // Waits until the server has closed every connection that its clients closed, so that
    // the process's descriptors can be counted; false on time-out.
    bool WaitUntilIdle() const
    {
        for (int i = 0; i < 2000 && open_.load() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return open_.load() == 0;
    }

private:
    struct Client
    {
        int fd;
        Mode mode;
        std::string head;
    };

    static int Listen(std::uint16_t& port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 128) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port = ntohs(address.sin_port);
        return fd;
    }

    void Loop()
    {
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
            for (const int fd : listeners_) {
                fds.push_back({fd, POLLIN, 0});
            }
            for (const Client& client : clients_) {
                fds.push_back({client.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            for (int mode = Answer; mode <= Silent; ++mode) {
                if (fds[1 + mode].revents != 0) {
                    for (int fd; (fd = ::accept4(listeners_[mode], nullptr, nullptr,
                                                 SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        clients_.push_back({fd, static_cast<Mode>(mode), {}});
                        open_ = clients_.size();
                    }
                }
            }
            // Serve the clients that were polled; those accepted just now wait for the next
            // round. Walk backwards so that removing one keeps the others' places.
            const std::size_t polled = fds.size() - 4;
            for (std::size_t i = polled; i-- > 0;) {
                if (fds[4 + i].revents != 0 && !Serve(clients_[i])) {
                    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
                    open_ = clients_.size();
                }
            }
        }
    }

    // False when the connection is closed.
    static bool Serve(Client& client)
    {
        char buffer[4096];
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(client.fd);
            return false;
        }
        client.head.append(buffer, static_cast<std::size_t>(n));
        if (client.head.find("\r\n\r\n") == std::string::npos || client.mode == Silent) {
            return true;
        }
        if (client.mode == Reset) {
            const linger abort{1, 0};
            ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(client.fd);
            return false;
        }
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nServer: Soak/1.0\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        client.head.clear();
        return true;
    }

    int stop_[2] = {-1, -1};
    int listeners_[3] = {-1, -1, -1};
    std::uint16_t ports_[3] = {};
    std::vector<Client> clients_;
    std::atomic<std::size_t> open_ = 0; // clients_.size(), for other threads
    std::thread thread_;
};

TEST(ServerQuerySoak, TenThousandMixedQueriesLeaveNothingBehind)
{
    SoakServer server;
    const std::uint16_t refused = test::UnusedLoopbackPort();
    TIdHTTP http;
    ConfigureQueryClient(http);
    http.Request().UserAgent = ApplicationTitle;

    // Of every 50 queries: 44 answered, 3 refused, 2 reset, 1 silent.
    const auto query = [&](int i) {
        const int slot = i % 50;
        std::uint16_t port = server.Port(SoakServer::Answer);
        bool answered = true;
        http.ReadTimeout = 5000;
        if (slot >= 44 && slot < 47) {
            port = refused;
            answered = false;
        } else if (slot >= 47 && slot < 49) {
            port = server.Port(SoakServer::Reset);
            answered = false;
        } else if (slot == 49) {
            port = server.Port(SoakServer::Silent);
            http.ReadTimeout = 20;
            answered = false;
        }
        const TServerQueryOutcome outcome =
            RunServerQuery(http, "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(outcome.ServerFound, answered) << "query " << i << " to port " << port;
        return outcome.ServerFound == answered;
    };

    int i = 0;
    for (; i < kWarmUp; ++i) {
        ASSERT_TRUE(query(i));
    }
    ASSERT_TRUE(server.WaitUntilIdle());
    const int descriptors = OpenDescriptors();
    const long threads = StatusField("Threads");
    const long rssKiB = StatusField("VmRSS");
    int failures = 0;
    for (; i < kWarmUp + kQueries && failures < 10; ++i) {
        failures += query(i) ? 0 : 1;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(i, kWarmUp + kQueries);
    EXPECT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(StatusField("Threads"), threads);
    if (kCheckMemory) {
        // Flat after warm-up: a leak of even 100 bytes a query would show as 1 MB here.
        EXPECT_LT(StatusField("VmRSS") - rssKiB, 1024) << "KiB grown over " << kQueries;
    }
}

} // namespace
} // namespace hostrix
