// A TLS server of its own on loopback (OpenSSL, in a thread of the test) that tells, for every
// handshake completed, the key exchange group it agreed on and whether it resumed a session.
// It answers the first bytes of each connection with an empty 200 reply and closes;
// handshakes that do not complete (raw hellos, plain HTTP to the port) are not listed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace hostrix::test {

struct TlsHandshake
{
    std::string Group; // OpenSSL's short name: "X25519", "secp384r1", "prime256v1"
    bool Resumed = false;
};

class TlsHandshakeServer
{
public:
    // Binds 127.0.0.1:0 with the test certificate of 127.0.0.1 and localhost, accepting the
    // groups given (OpenSSL's list) and TLS 1.2 and 1.3; Error() tells why it did not start.
    explicit TlsHandshakeServer(const std::string& groups = "X25519:P-256:P-384:P-521");
    ~TlsHandshakeServer();
    TlsHandshakeServer(const TlsHandshakeServer&) = delete;
    TlsHandshakeServer& operator=(const TlsHandshakeServer&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }
    std::vector<TlsHandshake> Handshakes() const;

private:
    void Serve();
    void ServeOne(int socket);

    ssl_ctx_st* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<TlsHandshake> handshakes_;
    std::thread thread_;
};

} // namespace hostrix::test
