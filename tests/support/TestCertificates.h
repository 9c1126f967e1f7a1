// Certificates for TLS tests, made at run time with the openssl command: a test CA, server
// certificates for 127.0.0.1 and "localhost" (valid, expired, and signed by a CA nobody
// trusts), and one for another name. All of them share one key.
#pragma once

#include <string>

namespace hostrix::test {

struct TestCertificates
{
    // Made once per process in a temporary folder; Error() tells why when that failed.
    static const TestCertificates& Get();

    std::string Dir;
    std::string CaFile;        // the CA that signs the certificates below but Unknown
    std::string Key;           // the servers' private key
    std::string Server;        // 127.0.0.1 and localhost, valid
    std::string Expired;       // 127.0.0.1 and localhost, expired yesterday
    std::string OtherName;     // other.example only
    std::string UnknownIssuer; // 127.0.0.1 and localhost, signed by another CA
    std::string Error;
};

} // namespace hostrix::test
