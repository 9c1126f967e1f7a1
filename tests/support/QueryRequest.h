// The bytes of the programs' server query on the wire, for tests that check them exactly.
#pragma once

#include <string>

namespace hostrix::test {

// The HEAD request that the window and hostrix-cli send for `host` (as typed, with its port).
inline std::string QueryHeadRequest(const std::string& host)
{
    return "HEAD / HTTP/1.1\r\n"
           "Content-Language: en\r\n"
           "Content-Type: text/html\r\n"
           "Host: " +
           host +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "Accept-Language: en\r\n"
           "User-Agent: Tamrel Hostrix 2.21\r\n"
           "\r\n";
}

} // namespace hostrix::test
