/*
 * Builds a set of TLS test certificates by running the openssl command, and reads certificates
 * back through the same tool so that tests have independent values to compare with. The set is
 * made on the first call of Get, shared by the whole process and deleted at exit. Failures are not
 * thrown: they come back as text in Error, which a caller must check before using the other
 * fields.
 */
#include "support/TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace hostrix::test {

namespace {

// Runs one shell command quietly; false when it fails.
bool Run(const std::string& command)
{
    // The shell's status is 0 only when the command succeeded, so a missing openssl also gives
    // false.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The paths are filled in before the files exist, so they mean something only while Error is
// empty. Dir is set as soon as the folder exists, which lets the cleanup in Get remove a half-made
// set as well.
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
    certs.NoAltName = d + "/noaltname.crt";
    // Each stream is a temporary that closes at the end of its statement, so the extension files
    // are complete before openssl reads them.
    std::ofstream(d + "/local.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::ofstream(d + "/other.ext") << "subjectAltName=DNS:other.example\n";
    std::ofstream(d + "/noaltname.ext") << "basicConstraints=CA:FALSE\n";

    // Without -nodes openssl would ask for a passphrase for the new key.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Builds the command that signs the one request, server.csr, with the CA whose .crt and .key
    // files are named by ca. As the request is shared, the resulting certificates share its key
    // and subject and differ only in signer, extensions, dates and serial.
    const auto sign = [&](const std::string& ca, const std::string& out, const std::string& ext,
                          const std::string& days, const std::string& serial) {
        return "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/" + ca + ".crt -CAkey " +
               d + "/" + ca + ".key -set_serial " + serial + " -days " + days + " -extfile " + d +
               "/" + ext + " -out " + out;
    };
    // The order matters: both CAs and the request must exist before anything is signed. The sign
    // calls only compose text here; the loop below runs it. Days of -1 put the end date one day
    // before the signing, so the expired certificate has the same names and signer as the valid
    // one.
    const std::vector<std::string> steps = {
        "openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
            "/ca.crt -days 3650 -subj /CN=Hostrix-Test-CA",
        "openssl req -x509" + key + " -keyout " + d + "/stranger.key -out " + d +
            "/stranger.crt -days 3650 -subj /CN=Hostrix-Stranger-CA",
        "openssl req -new" + key + " -keyout " + certs.Key + " -out " + d +
            "/server.csr -subj /CN=localhost",
        // A serial with its high bit set, as a DER integer needs a leading zero byte for it.
        sign("ca", certs.Server, "local.ext", "3650", "0x9C0FFEE1D15EA5E5"),
        sign("ca", certs.Expired, "local.ext", "-1", "2"),
        sign("ca", certs.OtherName, "other.ext", "3650", "3"),
        sign("stranger", certs.UnknownIssuer, "local.ext", "3650", "4"),
        sign("ca", certs.NoAltName, "noaltname.ext", "3650", "5"),
    };
    // Stops at the first failure, since later steps need the files of earlier ones.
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
    // Constructed after certs and therefore destroyed before it, so Dir can still be read in the
    // destructor.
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

OpensslFacts ReadWithOpenssl(const std::string& certificateFile)
{
    OpensslFacts facts;
    const std::string command = "openssl x509 -in '" + certificateFile +
                                "' -noout -subject -issuer -serial -startdate -enddate "
                                "-fingerprint -sha256 -ext subjectAltName -nameopt RFC2253 "
                                "-dateopt iso_8601 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        facts.Error = "cannot run: " + command;
        return facts;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // The exit status is known only here: popen succeeds whenever the shell starts, even if
    // openssl then fails. The output was read to its end first, so the command cannot block on a
    // full pipe.
    if (::pclose(pipe) != 0) {
        facts.Error = "failed: " + command;
        return facts;
    }
    // "2026-12-15 16:53:44Z" as ISO 8601 writes it.
    const auto isoDate = [](std::string date) {
        if (const std::size_t blank = date.find(' '); blank != std::string::npos) {
            date[blank] = 'T';
        }
        return date;
    };
    // Maps the start of an output line to the field that takes the rest of it. A line that is not
    // printed leaves its field empty.
    const std::vector<std::pair<std::string, std::string*>> fields = {
        {"subject=", &facts.Subject},   {"issuer=", &facts.Issuer},
        {"serial=", &facts.Serial},     {"notBefore=", &facts.NotBefore},
        {"notAfter=", &facts.NotAfter}, {"sha256 Fingerprint=", &facts.Sha256}};
    std::size_t start = 0;
    // The alternative names stand on the line after their heading, so the heading only sets this
    // flag for the next round.
    bool altNamesNext = false;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (altNamesNext) {
            // "    DNS:localhost, IP Address:127.0.0.1"
            std::string names = line.substr(line.find_first_not_of(' '));
            for (std::size_t at = 0; at <= names.size();) {
                std::size_t comma = names.find(", ", at);
                if (comma == std::string::npos) {
                    comma = names.size();
                }
                facts.AltNames.push_back(names.substr(at, comma - at));
                at = comma + 2;
            }
            altNamesNext = false;
            continue;
        }
        altNamesNext = line.rfind("X509v3 Subject Alternative Name:", 0) == 0;
        for (const auto& [prefix, into] : fields) {
            if (line.rfind(prefix, 0) == 0) {
                *into = line.substr(prefix.size());
            }
        }
    }
    facts.NotBefore = isoDate(facts.NotBefore);
    facts.NotAfter = isoDate(facts.NotAfter);
    return facts;
}

} // namespace hostrix::test
