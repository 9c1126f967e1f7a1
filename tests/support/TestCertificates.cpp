#include "support/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace hostrix::test {

namespace {

// Runs one shell command quietly; false when it fails.
bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TestCertificates Make()
{
    TestCertificates certs;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hostrix-certs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        certs.Error = "cannot make a temporary folder";
        return certs;
    }
    const std::string d = pattern;
    certs.Dir = d;
    certs.CaFile = d + "/ca.crt";
    certs.Key = d + "/server.key";
    certs.Server = d + "/server.crt";
    certs.Expired = d + "/expired.crt";
    certs.OtherName = d + "/other.crt";
    certs.UnknownIssuer = d + "/unknown.crt";
    std::ofstream(d + "/local.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::ofstream(d + "/other.ext") << "subjectAltName=DNS:other.example\n";

    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const auto sign = [&](const std::string& ca, const std::string& out, const std::string& ext,
                          const std::string& days, int serial) {
        return "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/" + ca + ".crt -CAkey " +
               d + "/" + ca + ".key -set_serial " + std::to_string(serial) + " -days " + days +
               " -extfile " + d + "/" + ext + " -out " + out;
    };
    const std::vector<std::string> steps = {
        "openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
            "/ca.crt -days 3650 -subj /CN=Hostrix-Test-CA",
        "openssl req -x509" + key + " -keyout " + d + "/stranger.key -out " + d +
            "/stranger.crt -days 3650 -subj /CN=Hostrix-Stranger-CA",
        "openssl req -new" + key + " -keyout " + certs.Key + " -out " + d +
            "/server.csr -subj /CN=localhost",
        sign("ca", certs.Server, "local.ext", "3650", 1),
        sign("ca", certs.Expired, "local.ext", "-1", 2),
        sign("ca", certs.OtherName, "other.ext", "3650", 3),
        sign("stranger", certs.UnknownIssuer, "local.ext", "3650", 4),
    };
    for (const std::string& step : steps) {
        if (!Run(step)) {
            certs.Error = "failed: " + step;
            return certs;
        }
    }
    return certs;
}

} // namespace

const TestCertificates& TestCertificates::Get()
{
    static const TestCertificates certs = Make();
    static const struct Cleanup
    {
        ~Cleanup()
        {
            std::error_code ignored;
            if (!certs.Dir.empty()) {
                std::filesystem::remove_all(certs.Dir, ignored);
            }
        }
    } cleanup;
    return certs;
}

} // namespace hostrix::test
