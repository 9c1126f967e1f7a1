// Set-cookie and Set-cookie2 values through the cookie manager. Input: lines of the form
// <kind><host> TAB <value>, kind '2' for Set-cookie2, kind 'f' for a line of a cookie file;
// then the request URL of the last line asks for its "Cookie" value, which must hold no
// control byte, and the store's cookie file must read back as the same file.
#include "core/IdException.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdCookieManager.h"
#include "http/IdURI.h"

#include <cstdlib>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::KeepSocketStack();
    fuzz::FuzzInput input(data, size);
    TIdCookieManager manager;
    std::string host = "example.com";
    while (!input.Empty()) {
        std::string text = input.Until('\n');
        const char kind = text.empty() ? ' ' : text[0];
        if (!text.empty()) {
            text.erase(0, 1);
        }
        if (kind == 'f') {
            manager.LoadCookieText(text);
            continue;
        }
        const bool version2 = kind == '2';
        if (const auto tab = text.find('\t'); tab != std::string::npos) {
            host = text.substr(0, tab);
            text.erase(0, tab + 1);
        }
        try {
            if (version2) {
                manager.AddServerCookie2(text, host);
            } else {
                manager.AddServerCookie(text, host);
            }
        } catch (const EIdException&) {
            // A value that does not parse leaves the store as it was.
        }
    }
    for (const char* path : {"/", "/a/b/c"}) {
        TIdURI url("http://" + host + path);
        for (const bool secure : {false, true}) {
            const std::string header = manager.CookieHeaderFor(url, secure);
            if (HoldsCookieControlByte(header)) {
                std::abort(); // a CR or LF would start a header line of its own
            }
        }
    }
    manager.PurgeExpired();
    const std::string file = manager.CookieFileText();
    TIdCookieManager again;
    if (!again.LoadCookieText(file).empty() || again.CookieFileText() != file) {
        std::abort(); // a cookie written that does not read back as written
    }
    return 0;
}
