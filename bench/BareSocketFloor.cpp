// The floor of scripts/bench.sh: the same work as hostrix-bench done with bare sockets and
// no HTTP library at all. It sends a request and calls recv until the header block has
// ended and the counted body (or the chunked body's last chunk) is in; nothing is parsed
// beyond what finding that end needs. Same command line and output line as hostrix-bench:
//
//   bare-socket-floor head URL COUNT            COUNT HEAD requests on one connection
//   bare-socket-floor get URL COUNT             COUNT GET requests on one connection
//   bare-socket-floor body URL memory|discard   one GET, the body kept in memory or dropped
//
// Only http://IPv4[:port]/path URLs. Exit status 1 when a reply was not 200 or the
// connection failed.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct TUrl
{
    std::string host;
    int port = 80;
    std::string path = "/";
};

bool ParseUrl(const std::string& url, TUrl& out)
{
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) {
        return false;
    }
    std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
        out.path = rest.substr(slash);
        rest.resize(slash);
    }
    const auto colon = rest.find(':');
    if (colon != std::string::npos) {
        out.port = std::atoi(rest.c_str() + colon + 1);
        rest.resize(colon);
    }
    out.host = rest;
    return true;
}

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

bool SendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One connection's received bytes: `data` holds what has arrived and is not taken yet.
class TReceiver
{
public:
    explicit TReceiver(int fd) : fd_(fd), data_(kBlock) {}

    // Receives once more, appending; false when the peer closed or failed.
    bool More()
    {
        if (data_.size() - end_ < kBlock) {
            if (start_ > 0) {
                std::memmove(data_.data(), data_.data() + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            }
            if (data_.size() - end_ < kBlock) {
                data_.resize(end_ + kBlock);
            }
        }
        const ssize_t n = ::recv(fd_, data_.data() + end_, kBlock, 0);
        if (n <= 0) {
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }
    std::string_view View() const { return {data_.data() + start_, end_ - start_}; }
    void Drop(std::size_t count) { start_ += count; }
    // Moves up to `count` queued bytes out (into `sink`, when given).
    std::size_t Take(std::size_t count, std::vector<char>* sink)
    {
        const std::size_t k = std::min(count, end_ - start_);
        if (sink != nullptr) {
            sink->insert(sink->end(), data_.data() + start_, data_.data() + start_ + k);
        }
        start_ += k;
        return k;
    }
    int Fd() const { return fd_; }

private:
    static constexpr std::size_t kBlock = 256 << 10;
    int fd_;
    std::vector<char> data_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Reads one reply; its body (unless HEAD) counted into `bytes`. False on any failure.
bool ReadReply(TReceiver& in, bool head, std::int64_t& bytes, std::vector<char>* keep)
{
    std::size_t scanned = 0;
    std::size_t end = std::string_view::npos;
    while ((end = in.View().find("\r\n\r\n", scanned)) == std::string_view::npos) {
        scanned = in.View().size() > 3 ? in.View().size() - 3 : 0;
        if (!in.More()) {
            return false;
        }
    }
    const std::string_view block = in.View().substr(0, end + 4);
    if (block.rfind("HTTP/1.1 200 ", 0) != 0 && block.rfind("HTTP/1.0 200 ", 0) != 0) {
        std::fprintf(stderr, "reply %.*s\n", 12, block.data());
        return false;
    }
    std::int64_t length = -1;
    bool chunked = false;
    const auto lengthAt = block.find("\r\nContent-Length: ");
    if (lengthAt != std::string_view::npos) {
        length = std::strtoll(block.data() + lengthAt + 18, nullptr, 10);
    }
    if (block.find("\r\nTransfer-Encoding: chunked") != std::string_view::npos) {
        chunked = true;
    }
    in.Drop(block.size());
    if (head) {
        return true;
    }
    if (chunked) {
        // RFC 7230 section 4.1: size line, data, CR LF; the last chunk has size 0 and is
        // followed by an (empty) trailer.
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = in.View().find("\r\n")) == std::string_view::npos) {
                if (!in.More()) {
                    return false;
                }
            }
            const std::int64_t size = std::strtoll(in.View().data(), nullptr, 16);
            in.Drop(lineEnd + 2);
            if (size == 0) {
                while (in.View().find("\r\n") == std::string_view::npos) {
                    if (!in.More()) {
                        return false;
                    }
                }
                in.Drop(in.View().find("\r\n") + 2);
                return true;
            }
            std::int64_t left = size;
            while ((left -=
                    static_cast<std::int64_t>(in.Take(static_cast<std::size_t>(left), keep))) > 0) {
                if (!in.More()) {
                    return false;
                }
            }
            bytes += size;
            while (in.View().size() < 2) {
                if (!in.More()) {
                    return false;
                }
            }
            in.Drop(2);
        }
    }
    if (length < 0) {
        return false;
    }
    if (keep != nullptr) {
        keep->reserve(keep->size() + static_cast<std::size_t>(length));
    }
    std::int64_t left = length;
    left -= static_cast<std::int64_t>(in.Take(static_cast<std::size_t>(left), keep));
    while (left > 0) {
        if (!in.More()) {
            return false;
        }
        left -= static_cast<std::int64_t>(in.Take(static_cast<std::size_t>(left), keep));
    }
    bytes += length;
    return true;
}

int Usage()
{
    std::fputs("usage: bare-socket-floor head|get URL COUNT\n"
               "       bare-socket-floor body URL memory|discard\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        return Usage();
    }
    const std::string mode = argv[1];
    const std::string arg = argv[3];
    TUrl url;
    if (!ParseUrl(argv[2], url) || (mode != "head" && mode != "get" && mode != "body")) {
        return Usage();
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(url.port));
    if (fd == -1 || ::inet_pton(AF_INET, url.host.c_str(), &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == -1) {
        std::perror("connect");
        return 1;
    }
    // The request lines hostrix-bench sends, so that the server does the same work.
    const bool head = mode == "head";
    const std::string request = std::string(head ? "HEAD " : "GET ") + url.path +
                                " HTTP/1.1\r\nConnection: keep-alive\r\nHost: " + url.host + ":" +
                                std::to_string(url.port) +
                                "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 "
                                "(compatible; Vaxo Library)\r\n\r\n";
    const long count = mode == "body" ? 1 : std::strtol(arg.c_str(), nullptr, 10);
    std::vector<char> memory;
    std::vector<char>* keep = mode == "body" && arg == "memory" ? &memory : nullptr;
    TReceiver in(fd);
    long replies = 0;
    std::int64_t bytes = 0;
    for (long i = 0; i < count; ++i) {
        if (!SendAll(fd, request) || !ReadReply(in, head, bytes, keep)) {
            std::fprintf(stderr, "failed at request %ld\n", i + 1);
            return 1;
        }
        ++replies;
    }
    ::close(fd);
    std::printf("replies=%ld bytes=%lld connects=1 peak_rss_kb=%ld\n", replies,
                static_cast<long long>(bytes), PeakRssKb());
    return 0;
}
