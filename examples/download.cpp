// download: fetches a URL into a file with a GET request, following redirects, with a
// progress line on standard error.
//
//   download URL FILE        for example: download http://127.0.0.1:8080/big.iso big.iso
//
// A server that sends nothing for 15 s (the read time-out) ends the download. On any failure
// FILE is removed and the exit status is 1.
#include <cstdint>
#include <cstdio>
#include <hostrix/core/IdException.h>
#include <hostrix/core/Streams.h>
#include <hostrix/http/IdHTTP.h>
#include <iostream>

using namespace hostrix;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: download URL FILE\n";
        return 2;
    }
    TIdHTTP http;
    http.ReadTimeout = 15000; // ms, for the connect and for each wait for more bytes
    http.HandleRedirects = true;

    // The work events count the bytes of each body as they arrive (not the header block);
    // the progress line shows those of a 2xx reply, not of a redirect's or an error's body.
    // The size is 0 when the server did not announce one.
    bool shown = false;
    std::int32_t size = 0;
    http.OnWorkBegin = [&](TIdComponent*, TWorkMode mode, std::int32_t countMax) {
        if (mode == wmRead) {
            shown = http.LastResponse().StatusCode / 100 == 2;
            size = countMax;
        }
    };
    http.OnWork = [&](TIdComponent*, TWorkMode mode, std::int32_t count) {
        if (mode != wmRead || !shown) {
            return;
        }
        if (size > 0) {
            std::fprintf(stderr, "\r%d of %d bytes (%d%%)", count, size,
                         static_cast<int>(100LL * count / size));
        } else {
            std::fprintf(stderr, "\r%d bytes", count);
        }
    };
    http.OnWorkEnd = [&](TIdComponent*, TWorkMode mode) {
        if (mode == wmRead && shown) {
            std::fputc('\n', stderr);
        }
    };

    try {
        TFileStream file(argv[2], fmCreate); // EIdException when it cannot be made
        try {
            http.PerformRequest(hmGet, argv[1], nullptr, &file);
        } catch (const EIdException&) {
            std::remove(argv[2]); // what came of the body is of no use
            throw;
        }
    } catch (const EIdException& e) {
        // EIdHTTPProtocolException for a 404 and the like, EIdReadTimeout for a server that
        // stalls, EIdConnClosedGracefully for a body cut short, EIdSocketError...
        std::cerr << "download: " << e.Message() << '\n';
        return 1;
    }
    return 0;
}
