// Helpers for the connection tests: a client connected to a scripted peer, recorders for
// status and work events, and an in-memory I/O handler that logs its close.
#pragma once

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "socket/IdWinSock2.h"
#include "support/ScriptedServer.h"
#include "tcp/IdIOHandlerSocket.h"
#include "tcp/IdMemoryIOHandler.h"
#include "tcp/IdTCPClient.h"

#include <chrono>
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

// The in-memory handler, open from the start, that writes its close and its destruction to
// `log` (when given).
class TLoggingIOHandler : public TIdMemoryIOHandler
{
public:
    explicit TLoggingIOHandler(std::vector<std::string>* log = nullptr) : log_(log)
    {
        Connected = true;
    }
    TLoggingIOHandler(TComponent* owner, std::vector<std::string>* log)
        : TIdMemoryIOHandler(owner), log_(log)
    {
        Connected = true;
    }
    ~TLoggingIOHandler() override { Log("destroyed"); }

    void CloseHandler() override
    {
        Log("close");
        TIdMemoryIOHandler::CloseHandler();
    }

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
