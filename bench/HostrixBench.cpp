// Load generator for scripts/bench.sh: runs one measure over the library against a loopback
// server and prints what it did, so the script can time the whole process and check that the
// work was really done. The script compares each run with curl doing the same work.
//
//   hostrix-bench head URL COUNT               COUNT HEAD requests on one connection
//   hostrix-bench get URL COUNT                COUNT GET requests, bodies into a memory stream
//   hostrix-bench body URL memory|discard      one GET, the body into a memory stream or
//                                              into a stream that drops it
//
// An https URL goes through the TLS handler, trusting the certificates of the file that
// HOSTRIX_BENCH_CAFILE names (the system's store when it is not set).
//
// Output, one line: "replies=N bytes=B connects=C peak_rss_kb=K". Exit status 1 when a
// reply was not 200 or a request failed.
#include "core/IdException.h"
#include "core/Streams.h"
#include "http/IdHTTP.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace hostrix;

// Takes every byte and keeps none: the cost of the library alone.
class TDiscardStream : public TStream
{
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        if (count <= 0) {
            return 0;
        }
        size_ += count;
        position_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        switch (origin) {
        case soBeginning:
            position_ = offset;
            break;
        case soCurrent:
            position_ += offset;
            break;
        case soEnd:
            position_ = size_ + offset;
            break;
        }
        position_ = std::max<std::int64_t>(0, position_);
        return position_;
    }
    void SetSize(std::int64_t size) override
    {
        size_ = std::max<std::int64_t>(0, size);
        position_ = std::min(position_, size_);
    }

private:
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

// Peak resident set of this process in KiB (VmHWM), 0 when unknown.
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

int Usage()
{
    std::fputs("usage: hostrix-bench head|get URL COUNT\n"
               "       hostrix-bench body URL memory|discard\n",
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
    const std::string url = argv[2];
    const std::string arg = argv[3];

    TIdHTTP http;
    http.ReadTimeout = 15000;
    // The header measure sends 10,000 header lines, beyond the default bounds of a block.
    http.MaxHeaderLines = 20000;
    http.MaxHeaderSize = 1 << 20;
    if (url.rfind("https://", 0) == 0) {
        auto* tls = TComponent::Create<TIdSSLIOHandlerSocket>(http);
        if (const char* caFile = std::getenv("HOSTRIX_BENCH_CAFILE")) {
            tls->CAFile = caFile;
        }
        http.SetIOHandler(tls);
    }
    int connects = 0;
    http.OnStatus = [&connects](TIdComponent*, TIdStatus AStatus, const std::string&) {
        if (AStatus == hsConnected) {
            ++connects;
        }
    };

    long replies = 0;
    std::int64_t bytes = 0;
    try {
        if (mode == "head" || mode == "get") {
            const long count = std::strtol(arg.c_str(), nullptr, 10);
            TMemoryStream body;
            for (long i = 0; i < count; ++i) {
                if (mode == "head") {
                    http.PerformRequest(hmHead, url, nullptr, nullptr);
                } else {
                    body.SetSize(0);
                    http.PerformRequest(hmGet, url, nullptr, &body);
                    bytes += body.Size();
                }
                if (http.LastResponse().StatusCode != 200) {
                    std::fprintf(stderr, "reply %d\n", http.LastResponse().StatusCode);
                    return 1;
                }
                ++replies;
            }
        } else if (mode == "body" && (arg == "memory" || arg == "discard")) {
            TMemoryStream memory;
            TDiscardStream discard;
            TStream* sink = arg == "memory" ? static_cast<TStream*>(&memory) : &discard;
            http.PerformRequest(hmGet, url, nullptr, sink);
            if (http.LastResponse().StatusCode != 200) {
                std::fprintf(stderr, "reply %d\n", http.LastResponse().StatusCode);
                return 1;
            }
            replies = 1;
            bytes = sink->Size();
        } else {
            return Usage();
        }
    } catch (const EIdException& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    std::printf("replies=%ld bytes=%lld connects=%d peak_rss_kb=%ld\n", replies,
                static_cast<long long>(bytes), connects, PeakRssKb());
    return 0;
}
