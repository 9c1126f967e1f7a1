// A scripted loopback peer for tests: it listens on 127.0.0.1 at a port of the system's
// choosing, runs a script for every connection it accepts, and records every byte that it
// receives so that tests can assert the exact bytes on the wire. It is written on plain
// POSIX sockets, independent of the library under test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostrix::test {

class ScriptedServer;

// One accepted connection, as the script sees it. Every read records what it received.
class ScriptedPeer
{
public:
    // Reads up to and including the first empty line (CR LF CR LF, or LF LF); returns the
    // head, or what arrived before the peer closed or the server stopped.
    std::string ReadRequestHead();
    // Reads exactly n bytes, or fewer when the peer closes or the server stops first.
    std::string ReadBytes(std::size_t n);
    // Reads until the peer closes its side (or the server stops).
    std::string ReadUntilClosed();

    // False when the client has gone before all bytes were sent.
    bool Send(const std::string& bytes);
    // Sends the bytes in pieces of the given sizes (the last size repeats), pausing between.
    void SendInFragments(const std::string& bytes, std::vector<std::size_t> sizes,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(5));
    // Sleeps, but returns early when the server stops.
    void Pause(std::chrono::milliseconds duration);
    // Orderly close (FIN) after everything sent so far.
    void Close();
    // Abortive close: the client sees a connection reset (RST).
    void Reset();
    // Never answers: keeps the connection open, recording what arrives, until the client
    // closes or the server stops.
    void NeverAnswer();
    // Connects to 127.0.0.1:`port` and carries bytes both ways (what was received and not
    // yet read goes first) until either side closes or the server stops; what the client
    // sends is recorded as usual. A CONNECT proxy's tunnel.
    void Relay(std::uint16_t port);

    int Index() const { return index_; }

private:
    friend class ScriptedServer;
    ScriptedPeer(ScriptedServer& server, int fd, int index);
    // Waits for data; false when the peer closed, the server stopped, or on error.
    bool Receive(std::string& into);

    ScriptedServer& server_;
    int fd_;
    int index_;
    bool closed_ = false;
    std::string pending_; // received and recorded, not yet handed to the script
};

class ScriptedServer
{
public:
    using Script = std::function<void(ScriptedPeer&)>;

    // Starts listening at once; every accepted connection runs the script on its own
    // thread. After the script returns without closing, the connection keeps recording
    // until the client closes or the server stops, and is then closed.
    explicit ScriptedServer(Script script);
    // The same on another address of the loopback net 127.0.0.0/8 (such as 127.0.0.2), or
    // on ::1.
    ScriptedServer(Script script, const std::string& address);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::string& Address() const { return address_; }
    // The address (an IPv6 one in brackets), ":" and the port.
    std::string HostPort() const;
    // "http://", HostPort() and the path.
    std::string Url(const std::string& path = "/") const;

    // Number of connections accepted so far.
    int ConnectionCount() const;
    // Every byte received on connection `index` (0-based, in order of acceptance).
    std::string Received(int index = 0) const;
    // Waits until `count` connections were accepted; false on time-out.
    bool WaitForConnections(int count, std::chrono::milliseconds timeout);
    // Waits until connection `index` has ended (its script returned and the connection
    // closed); false on time-out.
    bool WaitForClosed(int index, std::chrono::milliseconds timeout);

    // Stops accepting, wakes every script that waits, and joins all threads.
    void Stop();

private:
    friend class ScriptedPeer;
    void AcceptLoop();
    void Serve(int fd, int index);
    void Record(int index, const char* data, std::size_t n);
    bool Stopping() const;
    int StopFd() const { return stopPipe_[0]; }

    Script script_;
    std::string address_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    std::vector<bool> finished_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

// A script for a SOCKS 4 proxy (no real one): it grants the connect request, then answers one
// request head with `reply`. The connect request stays in the recorded bytes, so a test reads
// from them where the client asked to go (Socks4PortAskedFor).
ScriptedServer::Script Socks4ThenReply(std::string reply);
// The destination port of the SOCKS 4 connect request at the start of `bytes`; -1 if none.
int Socks4PortAskedFor(const std::string& bytes);

// A loopback listener whose accept queue is full, so that a further connect to it hangs
// (the kernel drops its SYNs) until the client gives up.
class UnresponsiveListener
{
public:
    UnresponsiveListener();
    // The same on a loopback `address` (127.0.0.0/8 or ::1) at `port` (0: the system's
    // choice), for instance at the port of a live server on another address.
    UnresponsiveListener(const std::string& address, std::uint16_t port);
    ~UnresponsiveListener();
    UnresponsiveListener(const UnresponsiveListener&) = delete;
    UnresponsiveListener& operator=(const UnresponsiveListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// Whether a socket can listen on ::1 here; tests that need IPv6 skip without it.
bool Ipv6LoopbackAvailable();

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t UnusedLoopbackPort();

} // namespace hostrix::test
