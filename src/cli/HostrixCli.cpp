// Program entry of the terminal tool: `hostrix-cli HOST` runs the window's server query for
// HOST and prints its outcome lines (UTF-8) to standard output.
#include "http/IdHTTP.h"
#include "http/ServerQuery.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int ExitFound = 0;
constexpr int ExitNoServer = 1;
constexpr int ExitUsage = 2;

void PrintUsage(std::FILE* AOut)
{
    std::fputs("usage: hostrix-cli HOST\n"
               "Sends an HTTP HEAD request for http://HOST and prints the reply's Server value.\n"
               "HOST is a host name or dotted IPv4 address, optionally with :PORT.\n"
               "Exit status: 0 when a Server value came, 1 when none did, 2 on wrong usage.\n",
               AOut);
}

bool IsHelp(const char* AArg)
{
    return std::strcmp(AArg, "-h") == 0 || std::strcmp(AArg, "--help") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && IsHelp(argv[1])) {
        PrintUsage(stdout);
        return ExitFound;
    }
    // No host name begins with '-', so such an argument is an option this program lacks.
    if (argc != 2 || argv[1][0] == '-') {
        PrintUsage(stderr);
        return ExitUsage;
    }

    hostrix::TIdHTTP http;
    hostrix::ConfigureQueryClient(http);
    http.Request().UserAgent = hostrix::ApplicationTitle;
    const hostrix::TServerQueryOutcome outcome = hostrix::RunServerQuery(http, argv[1]);
    for (const std::string& line : outcome.Lines) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return outcome.ServerFound ? ExitFound : ExitNoServer;
}
