// A GET of one URL whose body is counted and dropped, for the benchmark scripts:
//   hostrix-get [--cacert FILE] [--insecure] URL
// Prints the number of body bytes; exit status 1 when the request failed.
#include "core/IdException.h"
#include "http/IdHTTP.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// A sink that keeps only its size, as a write to /dev/null would.
class TCountingStream : public hostrix::TStream
{
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        position_ += count;
        size_ = std::max(size_, position_);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, hostrix::TSeekOrigin origin) override
    {
        const std::int64_t base = origin == hostrix::soBeginning ? 0
                                  : origin == hostrix::soCurrent ? position_
                                                                 : size_;
        position_ = std::max<std::int64_t>(0, base + offset);
        return position_;
    }
    void SetSize(std::int64_t size) override
    {
        size_ = size;
        position_ = std::min(position_, size_);
    }

private:
    std::int64_t position_ = 0;
    std::int64_t size_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace hostrix;
    std::string url;
    std::string caFile;
    bool verify = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cacert" && i + 1 < argc) {
            caFile = argv[++i];
        } else if (arg == "--insecure") {
            verify = false;
        } else {
            url = arg;
        }
    }
    if (url.empty()) {
        std::cerr << "usage: hostrix-get [--cacert FILE] [--insecure] URL\n";
        return 2;
    }
    try {
        TIdHTTP http;
        auto* tls = TComponent::Create<TIdSSLIOHandlerSocket>(http);
        tls->CAFile = caFile;
        tls->VerifyPeer = verify;
        http.SetIOHandler(tls);
        http.ReadTimeout = 15000;
        TCountingStream sink;
        http.PerformRequest(hmGet, url, nullptr, &sink);
        std::printf("%lld\n", static_cast<long long>(sink.Size()));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
