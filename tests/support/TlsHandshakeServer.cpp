/*
 * Runs a small TLS server on a loopback port that records, for each completed handshake, the
 * negotiated group and whether the session was resumed. The constructor prepares the context and
 * the listener and then starts one thread, which serves connections one after another until the
 * destructor stops it. If the preparation fails, the reason is kept in error_ and no thread runs.
 * The list of handshakes is shared between that thread and the tests under mutex_.
 */
#include "support/TlsHandshakeServer.h"

#include "support/TestCertificates.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace hostrix::test {

TlsHandshakeServer::TlsHandshakeServer(const std::string& groups)
{
    const TestCertificates& certs = TestCertificates::Get();
    if (!certs.Error.empty()) {
        error_ = certs.Error;
        return;
    }
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, certs.Server.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, certs.Key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set1_groups_list(context_, groups.c_str()) != 1) {
        error_ = "the TLS context could not be made";
        // OpenSSL queues errors per thread; entries left here could be taken for the failure of a
        // later call on the same thread.
        ERR_clear_error();
        return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error_ = "no loopback port";
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TlsHandshakeServer::~TlsHandshakeServer()
{
    // The thread must be joined before the listener and the context go, as it uses both. After a
    // failed constructor there may be no thread or listener, and SSL_CTX_free accepts null.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
    SSL_CTX_free(context_);
}

std::vector<TlsHandshake> TlsHandshakeServer::Handshakes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

void TlsHandshakeServer::Serve()
{
    // OpenSSL writes with write(): a client that reset must give EPIPE, not end the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks the signal for this thread only.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The time-out bounds how long an idle server takes to notice stop_.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket >= 0) {
            ServeOne(socket);
            ::close(socket);
        }
    }
}

void TlsHandshakeServer::ServeOne(int socket)
{
    // A client that stops half-way (a raw hello) must not hold the server for long.
    timeval limit{2, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    // A failed handshake leaves no record. SSL_free accepts null.
    if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    const int group = SSL_get_negotiated_group(ssl);
    {
        // Recorded before the reply goes out, so a client that has read the reply finds its
        // handshake in the list. The lock ends before the read below, which may block.
        std::lock_guard<std::mutex> lock(mutex_);
        // The name is null for a group that OpenSSL has no short name for.
        const char* name = OBJ_nid2sn(group);
        handshakes_.push_back({name != nullptr ? name : "?", SSL_session_reused(ssl) == 1});
    }
    // The first bytes get the reply: the probes' requests need not be whole heads.
    char buffer[4096];
    if (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        const std::string reply = "HTTP/1.1 200 OK\r\nServer: handshake-test\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }
    SSL_shutdown(ssl);
    // This does not close the socket, which SSL_set_fd leaves to its owner; Serve closes it.
    SSL_free(ssl);
    ERR_clear_error();
}

} // namespace hostrix::test
