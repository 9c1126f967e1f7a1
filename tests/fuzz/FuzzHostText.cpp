// Host texts as the terminal program reads them (arguments, host-file lines, proxies,
// --resolve). Input: one byte choosing the rules, then the text. Every text is refused with
// EIdInvalidHost or read into parts whose URL reads back to the same parts; the host is an
// IP literal or a name that the text held (no look-up of anything else can follow).
#include "core/IdException.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdURI.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>

using namespace hostrix;

namespace {

bool SameParts(const TIdURI& a, const TIdURI& b)
{
    return a.Protocol == b.Protocol && a.Username == b.Username && a.Password == b.Password &&
           a.Host == b.Host && a.Port == b.Port && a.Path == b.Path && a.FileName == b.FileName &&
           a.Query == b.Query && a.Fragment == b.Fragment && a.UrlText == b.UrlText;
}

bool IsName(const std::string& host)
{
    for (const char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return !host.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const int pick = input.Byte() % 3;
    const std::string text = input.Rest();
    TIdHostTextRules rules;
    if (pick == 1) { // --proxy, --socks5, --resolve's HOST:PORT
        rules = {.Schemes = {}, .AllowPath = false, .AllowCredentials = false, .RequirePort = true};
    } else if (pick == 2) { // proxy URLs of the environment
        rules.Schemes = {"http", "socks4", "socks4a", "socks5", "socks5h"};
        rules.AllowPath = false;
    }

    TIdURI uri;
    try {
        uri = ParseHostText(text, rules);
    } catch (const EIdInvalidHost&) {
        return 0;
    }
    // The URL of the parts reads back to the same parts; it names its scheme.
    TIdHostTextRules again = rules;
    if (again.Schemes.empty()) {
        again.Schemes = {rules.DefaultScheme};
    }
    try {
        if (!SameParts(ParseHostText(uri.UrlText, again), uri)) {
            std::abort();
        }
    } catch (const EIdInvalidHost&) {
        std::abort();
    }
    // The host is an address, or a name of the text.
    if (uri.Host.size() > 2 && uri.Host.front() == '[') {
        in6_addr address{};
        if (inet_pton(AF_INET6, uri.Host.substr(1, uri.Host.size() - 2).c_str(), &address) != 1) {
            std::abort();
        }
    } else if (!IsName(uri.Host) ||
               (text.find('%') == std::string::npos && text.find(uri.Host) == std::string::npos)) {
        std::abort();
    }
    if (!uri.Port.empty() && (uri.Port.size() > 5 || std::atoi(uri.Port.c_str()) < 1 ||
                              std::atoi(uri.Port.c_str()) > 65535 || uri.Port.front() == '0')) {
        std::abort();
    }
    return 0;
}
