// Certificates for TLS tests, made at run time with the openssl command: a test CA, server
// certificates for 127.0.0.1 and "localhost" (valid, expired, and signed by a CA nobody
// trusts), one for another name and one that names its host only in the commonName. All of
// them share one key.
#pragma once

#include <string>
#include <vector>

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
    std::string NoAltName;     // commonName localhost and no subjectAltName
    std::string Error;
};

// What `openssl x509` prints of a certificate file: names as RFC 2253 writes them, dates as
// "2026-12-15T16:53:44Z", the serial in hex, the SHA-256 fingerprint in colon-hex and the
// subjectAltName entries. Error tells why when the command failed.
struct OpensslFacts
{
    std::string Subject;
    std::string Issuer;
    std::string Serial;
    std::string NotBefore;
    std::string NotAfter;
    std::string Sha256;
    std::vector<std::string> AltNames;
    std::string Error;
};

OpensslFacts ReadWithOpenssl(const std::string& certificateFile);

} // namespace hostrix::test
