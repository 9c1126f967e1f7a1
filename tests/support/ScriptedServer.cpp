#include "support/ScriptedServer.h"

#include "support/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace hostrix::test {

namespace {

// A loopback address: one of 127.0.0.0/8, or ::1.
struct LoopbackRecord
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr* Generic() { return reinterpret_cast<sockaddr*>(&storage); }
};

LoopbackRecord LoopbackAddress(std::uint16_t port, const char* host = "127.0.0.1")
{
    LoopbackRecord record;
    auto& v6 = reinterpret_cast<sockaddr_in6&>(record.storage);
    if (::inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
            throw std::runtime_error(std::string("not a loopback address: ") + host);
        }
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        record.length = sizeof v6;
        return record;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(record.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &v4.sin_addr) != 1 || (ntohl(v4.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error(std::string("not a loopback address: ") + host);
    }
    record.length = sizeof v4;
    return record;
}

// Listens on `host` at `port`, or at a port of the system's choice when `port` is 0 (then
// set to it).
int ListenOnLoopback(int backlog, std::uint16_t& port, const char* host = "127.0.0.1")
{
    LoopbackRecord address = LoopbackAddress(port, host);
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    socklen_t length = address.length;
    if (::bind(fd, address.Generic(), address.length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, address.Generic(), &length) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot listen on ") + host);
    }
    port = ntohs(address.storage.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port
                     : reinterpret_cast<sockaddr_in&>(address.storage).sin_port);
    return fd;
}

// Waits until fd is readable or the stop descriptor fires; -1 waits without limit.
// Returns true when fd is readable (or has an error or hang-up to report).
bool WaitReadable(int fd, int stopFd, int timeoutMs)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        return fds[0].revents != 0;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// ScriptedPeer

ScriptedPeer::ScriptedPeer(ScriptedServer& server, int fd, int index)
    : server_(server), fd_(fd), index_(index)
{
}

bool ScriptedPeer::Receive(std::string& into)
{
    if (!WaitReadable(fd_, server_.StopFd(), -1)) {
        return false;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        server_.Record(index_, buffer, static_cast<std::size_t>(n));
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::string ScriptedPeer::ReadRequestHead()
{
    for (;;) {
        std::size_t end = pending_.find("\r\n\r\n");
        std::size_t length = end == std::string::npos ? end : end + 4;
        if (length == std::string::npos) {
            end = pending_.find("\n\n");
            length = end == std::string::npos ? end : end + 2;
        }
        if (length != std::string::npos) {
            std::string head = pending_.substr(0, length);
            pending_.erase(0, length);
            return head;
        }
        if (!Receive(pending_)) {
            return std::exchange(pending_, std::string());
        }
    }
}

std::string ScriptedPeer::ReadBytes(std::size_t n)
{
    while (pending_.size() < n && Receive(pending_)) {
    }
    std::string bytes = pending_.substr(0, n);
    pending_.erase(0, bytes.size());
    return bytes;
}

std::string ScriptedPeer::ReadUntilClosed()
{
    while (Receive(pending_)) {
    }
    return std::exchange(pending_, std::string());
}

bool ScriptedPeer::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // the client has gone; the test sees that on its side
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void ScriptedPeer::SendInFragments(const std::string& bytes, std::vector<std::size_t> sizes,
                                   std::chrono::milliseconds pause)
{
    if (sizes.empty()) {
        sizes.push_back(1);
    }
    std::size_t offset = 0;
    std::size_t which = 0;
    while (offset < bytes.size()) {
        const std::size_t size = sizes[std::min(which, sizes.size() - 1)];
        ++which;
        Send(bytes.substr(offset, size == 0 ? 1 : size));
        offset += size == 0 ? 1 : size;
        if (offset < bytes.size()) {
            Pause(pause);
        }
    }
}

void ScriptedPeer::Pause(std::chrono::milliseconds duration)
{
    pollfd stop = {server_.StopFd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&stop, 1, static_cast<int>(left.count())) > 0) {
            return;
        }
    }
}

void ScriptedPeer::Close()
{
    // Only the sending side: closing the descriptor while unread bytes wait would make the
    // kernel answer with a reset instead of an orderly close.
    ::shutdown(fd_, SHUT_WR);
    closed_ = true;
}

void ScriptedPeer::Reset()
{
    linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
}

void ScriptedPeer::NeverAnswer()
{
    std::string ignored;
    while (Receive(ignored)) {
        ignored.clear();
    }
}

void ScriptedPeer::Relay(std::uint16_t port)
{
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    LoopbackRecord address = LoopbackAddress(port);
    if (target < 0 || ::connect(target, address.Generic(), address.length) != 0) {
        if (target >= 0) {
            ::close(target);
        }
        return;
    }
    const auto sendAll = [](int fd, const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k <= 0) {
                return false;
            }
            data += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    };
    bool open = sendAll(target, pending_.data(), pending_.size());
    pending_.clear();
    char buffer[16384];
    while (open) {
        pollfd fds[3] = {{fd_, POLLIN, 0}, {target, POLLIN, 0}, {server_.StopFd(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            open = errno == EINTR;
            continue;
        }
        if (fds[2].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            open = n > 0 && sendAll(target, buffer, static_cast<std::size_t>(n));
            if (n > 0) {
                server_.Record(index_, buffer, static_cast<std::size_t>(n));
            }
        }
        if (open && fds[1].revents != 0) {
            const ssize_t n = ::recv(target, buffer, sizeof buffer, 0);
            open = n > 0 && sendAll(fd_, buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(target);
    Close();
}

// ---------------------------------------------------------------------------------------
// ScriptedServer

ScriptedServer::ScriptedServer(Script script) : ScriptedServer(std::move(script), "127.0.0.1")
{
}

ScriptedServer::ScriptedServer(Script script, const std::string& address)
    : script_(std::move(script)), address_(address)
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2() failed");
    }
    listenFd_ = ListenOnLoopback(64, port_, address_.c_str());
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer()
{
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string ScriptedServer::HostPort() const
{
    return test::HostPort(address_, port_);
}

std::string ScriptedServer::Url(const std::string& path) const
{
    return "http://" + HostPort() + path;
}

void ScriptedServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    const char wake = 1;
    while (::write(stopPipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    acceptThread_.join();
    ::close(listenFd_);
    // No new workers can start once the accept loop has ended.
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

bool ScriptedServer::Stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void ScriptedServer::AcceptLoop()
{
    while (WaitReadable(listenFd_, StopFd(), -1)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const int index = static_cast<int>(received_.size());
        received_.emplace_back();
        finished_.push_back(false);
        workers_.emplace_back([this, fd, index] { Serve(fd, index); });
        changed_.notify_all();
    }
}

void ScriptedServer::Serve(int fd, int index)
{
    ScriptedPeer peer(*this, fd, index);
    try {
        script_(peer);
    } catch (...) {
        // A failing script ends its connection; the test sees that on the client side.
    }
    if (peer.fd_ >= 0) {
        // Keep recording what the client still sends until it closes.
        std::string ignored;
        while (peer.Receive(ignored)) {
            ignored.clear();
        }
        ::close(peer.fd_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    finished_[static_cast<std::size_t>(index)] = true;
    changed_.notify_all();
}

void ScriptedServer::Record(int index, const char* data, std::size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_[static_cast<std::size_t>(index)].append(data, n);
    changed_.notify_all();
}

int ScriptedServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(received_.size());
}

std::string ScriptedServer::Received(int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= received_.size()) {
        return {};
    }
    return received_[static_cast<std::size_t>(index)];
}

bool ScriptedServer::WaitForConnections(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(received_.size()) >= count; });
}

bool ScriptedServer::WaitForClosed(int index, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(index) < finished_.size() &&
               finished_[static_cast<std::size_t>(index)];
    });
}

// ---------------------------------------------------------------------------------------
// UnresponsiveListener

UnresponsiveListener::UnresponsiveListener() : UnresponsiveListener("127.0.0.1", 0)
{
}

UnresponsiveListener::UnresponsiveListener(const std::string& address, std::uint16_t port)
    : port_(port)
{
    listenFd_ = ListenOnLoopback(0, port_, address.c_str());
    // Connect until one attempt no longer completes: from then on the queue is full and
    // the kernel drops further SYNs.
    LoopbackRecord target = LoopbackAddress(port_, address.c_str());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd =
            ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        fillers_.push_back(fd);
        if (::connect(fd, target.Generic(), target.length) == 0) {
            continue;
        }
        pollfd writable = {fd, POLLOUT, 0};
        if (::poll(&writable, 1, 200) == 0) {
            return;
        }
    }
    for (int fd : fillers_) {
        ::close(fd);
    }
    ::close(listenFd_);
    throw std::runtime_error("could not fill the accept queue of a loopback listener");
}

UnresponsiveListener::~UnresponsiveListener()
{
    for (int fd : fillers_) {
        ::close(fd);
    }
    ::close(listenFd_);
}

bool Ipv6LoopbackAvailable()
{
    try {
        std::uint16_t port = 0;
        ::close(ListenOnLoopback(1, port, "::1"));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::uint16_t UnusedLoopbackPort()
{
    std::uint16_t port = 0;
    const int fd = ListenOnLoopback(1, port);
    ::close(fd);
    return port;
}

ScriptedServer::Script Socks4ThenReply(std::string reply)
{
    return [reply](ScriptedPeer& peer) {
        peer.ReadBytes(8); // version, command, port, address
        for (std::string byte; (byte = peer.ReadBytes(1)) != std::string(1, '\0');) {
            if (byte.empty()) {
                return; // the user id never ended
            }
        }
        peer.Send(std::string("\0\x5A\0\0\0\0\0\0", 8)); // request granted
        peer.ReadRequestHead();
        peer.Send(reply);
    };
}

int Socks4PortAskedFor(const std::string& bytes)
{
    if (bytes.size() < 8 || bytes[0] != 4) {
        return -1;
    }
    return static_cast<unsigned char>(bytes[2]) * 256 + static_cast<unsigned char>(bytes[3]);
}

} // namespace hostrix::test
