// Helpers for the connection tests: a client connected to a scripted peer, recorders for
// status and work events, and an in-memory I/O handler for the connection's own state.
#pragma once

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "socket/IdWinSock2.h"
#include "support/ScriptedServer.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdTCPClient.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostrix::test {

using namespace std::chrono_literals;

// A client connected to a scripted peer. Every wait for input is limited to 5 s, so that a
// fault ends the test instead of hanging it.
struct ConnectedClient
{
    explicit ConnectedClient(ScriptedServer::Script script) : server(std::move(script))
    {
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.ReadTimeout = 5000;
        client.OpenConnection();
    }

    // Waits until the peer has received at least `size` bytes; gives what it received.
    std::string ReceivedAtLeast(std::size_t size, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string bytes = server.Received();
        while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            bytes = server.Received();
        }
        return bytes;
    }

    ScriptedServer server;
    TIdTCPClient client;
};

// Milliseconds that `action` took.
template <class F> long long ElapsedMs(F&& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// An anti-freeze hook that counts how often the waiting code let the program handle its
// events.
class TCountingHook : public TIdAntiFreezeBase
{
public:
    void HandlePendingEvents() override { ++calls; }
    int calls = 0;
};

// One line per status or event, in order: "<sender>: <text>".
struct EventLog
{
    std::vector<std::string> lines;

    TIdStatusEvent Status(const std::string& name, const TIdComponent* expectedSender = nullptr)
    {
        return
            [this, name, expectedSender](TIdComponent* sender, TIdStatus, const std::string& text) {
                if (expectedSender != nullptr) {
                    EXPECT_EQ(sender, expectedSender) << text;
                }
                lines.push_back(name + ": " + text);
            };
    }
    TNotifyEvent Notify(const std::string& text)
    {
        return [this, text](TComponent*) { lines.push_back(text); };
    }
};

// An I/O handler over scripted receives. A receive entry gives bytes, or an orderly close
// (empty bytes, error 0), or a socket error (-1 with that Winsock number).
class TFakeIOHandler : public TIdIOHandler
{
public:
    struct Receive
    {
        std::string bytes;
        int error = 0;
    };

    explicit TFakeIOHandler(std::vector<std::string>* log = nullptr) : log_(log) {}
    TFakeIOHandler(TComponent* owner, std::vector<std::string>* log)
        : TIdIOHandler(owner), log_(log)
    {
    }
    ~TFakeIOHandler() override { Log("destroyed"); }

    void CloseHandler() override
    {
        Log("close");
        connected = false;
    }
    bool HandlerConnected() override { return connected; }
    bool AwaitReadable(int) override
    {
        if (!connected) {
            throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
        }
        return !receives.empty();
    }
    int ReceiveRaw(void* buffer, int length) override
    {
        Receive next = receives.front();
        receives.pop_front();
        if (next.error != 0) {
            ws2::WSASetLastError(next.error);
            return IdSocketError;
        }
        const int n = std::min<int>(length, static_cast<int>(next.bytes.size()));
        std::memcpy(buffer, next.bytes.data(), static_cast<std::size_t>(n));
        return n;
    }
    int SendRaw(const void* buffer, int length) override
    {
        sends.emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }

    bool connected = true;
    std::deque<Receive> receives;
    std::vector<std::string> sends;

private:
    void Log(const std::string& line)
    {
        if (log_ != nullptr) {
            log_->push_back(line);
        }
    }
    std::vector<std::string>* log_;
};

} // namespace hostrix::test
