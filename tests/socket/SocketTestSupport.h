// Plain POSIX helpers for the socket tests: loopback listeners and connected pairs made
// without the code under test, and a guard for the process-wide socket-library state.
#pragma once

#include "socket/IdWinSock2.h"

#include <arpa/inet.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace hostrix::test {

// An owned descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

inline sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline std::uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A TCP socket bound to 127.0.0.1 at `port` (0 = the system's choice); -1 when the port is
// taken. With `listening`, it also listens.
inline Fd BoundLoopbackSocket(std::uint16_t port, bool listening = true)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fd();
    }
    if (listening && ::listen(fd.Get(), 16) != 0) {
        return Fd();
    }
    return fd;
}

// Two ends of one loopback TCP connection.
struct TcpPair
{
    Fd client;
    Fd server;
};

inline TcpPair ConnectedTcpPair()
{
    Fd listener = BoundLoopbackSocket(0);
    TcpPair pair;
    pair.client = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(LocalPort(listener.Get()));
    EXPECT_EQ(
        ::connect(pair.client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
        0);
    pair.server = Fd(::accept(listener.Get(), nullptr, nullptr));
    return pair;
}

// Ends the connection with a reset instead of an orderly close.
inline void ResetConnection(Fd& fd)
{
    linger abortive{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd.Reset();
}

// Puts the socket library back into the state it had when the guard was made (loaded or
// not), so that tests which unload it leave the process as they found it.
class SocketLibraryStateGuard
{
public:
    SocketLibraryStateGuard() : wasLoaded_(SocketLibraryLoaded()) {}
    ~SocketLibraryStateGuard()
    {
        if (wasLoaded_ && !SocketLibraryLoaded()) {
            TWSAData data;
            StartSocketLibrary(0x0202, &data);
        } else if (!wasLoaded_) {
            UnloadSocketLibrary();
        }
    }

private:
    bool wasLoaded_;
};

} // namespace hostrix::test
