// nginx on loopback for TLS tests: one plain port and TLS ports that present the test
// certificates (valid, expired, for another name, from an unknown CA, without
// subjectAltName). Every request it reads is logged with the SNI name it came with.
#pragma once

#include "support/RealServer.h"
#include "support/TestCertificates.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hostrix::test {

class TlsNginx
{
public:
    // Starts nginx with tests/http/peers/nginx-tls.conf; see Running() and Error().
    TlsNginx();

    // Whether the nginx program is there at all.
    static bool Available() { return RealServer::Available("nginx"); }

    // Whether nginx answers on every port.
    bool Running() const { return ready_; }
    std::string Error() const;
    const std::string& Www() const { return server_->Www(); }
    // Writes a file below the document root (folders are made as needed).
    void WriteFile(const std::string& path, const std::string& content) const;
    // The requests logged so far, one a line: the SNI name (or "-"), then the quoted request
    // line. nginx logs a request only after it has sent the reply, so a client may see the
    // reply before the line is written: given `lines`, this waits up to five seconds until
    // that many lines are there.
    std::string AccessLog(std::size_t lines = 0) const;

    std::uint16_t PlainPort = 0;
    std::uint16_t TlsPort = 0;
    std::uint16_t ExpiredPort = 0;
    std::uint16_t OtherNamePort = 0;
    std::uint16_t UnknownIssuerPort = 0;
    std::uint16_t NoAltNamePort = 0;

private:
    std::unique_ptr<RealServer> server_;
    std::string error_;
    bool ready_ = false;
};

} // namespace hostrix::test

// Skips a test when nginx is missing and fails it when the server did not start.
#define REQUIRE_NGINX(nginx)                                                                       \
    if (!hostrix::test::TlsNginx::Available()) {                                                   \
        GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";                    \
    }                                                                                              \
    ASSERT_TRUE((nginx).Running()) << (nginx).Error()
