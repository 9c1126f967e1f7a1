#include "support/TlsNginx.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace hostrix::test {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

TlsNginx::TlsNginx()
{
    const TestCertificates& certs = TestCertificates::Get();
    if (!certs.Error.empty()) {
        error_ = certs.Error;
        return;
    }
    std::ifstream in(std::string(HOSTRIX_PEERS_DIR) + "/nginx-tls.conf");
    if (!in) {
        error_ = "cannot read " HOSTRIX_PEERS_DIR "/nginx-tls.conf";
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string config = ReplaceAll(text.str(), "@CERTS@", certs.Dir);
    const std::vector<std::pair<const char*, std::uint16_t*>> ports = {
        {"@TLSPORT@", &TlsPort},
        {"@EXPIREDPORT@", &ExpiredPort},
        {"@OTHERPORT@", &OtherNamePort},
        {"@UNKNOWNPORT@", &UnknownIssuerPort}};
    for (const auto& [name, port] : ports) {
        *port = FreeLoopbackPort();
        config = ReplaceAll(config, name, std::to_string(*port));
    }
    server_ = std::make_unique<RealServer>(
        "nginx", "nginx.conf", config,
        std::vector<std::string>{"-c", "@DIR@/nginx.conf", "-p", "@DIR@"}, "nginx.pid");
    PlainPort = server_->Port();
}

std::string TlsNginx::Error() const
{
    return server_ != nullptr ? server_->Error() : error_;
}

void TlsNginx::WriteFile(const std::string& path, const std::string& content) const
{
    const std::filesystem::path file = std::filesystem::path(Www()) / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

} // namespace hostrix::test
