// Program entry of the terminal tool: `hostrix-cli [OPTIONS] HOST...` runs the window's server
// query for each HOST and prints its outcome lines (UTF-8) or one JSON object a host.
#include "cli/CliOptions.h"
#include "cli/QueryBatch.h"

#include <atomic>
#include <csignal>

namespace {

constexpr int ExitUsage = 2;

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The first Ctrl-C asks the batch to stop; the default action is back for a second one.
void OnInterrupt(int)
{
    StopRequested.store(true);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
}

void CatchInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    hostrix::TCliOptions options;
    switch (hostrix::ParseCliOptions(argc, argv, options)) {
    case hostrix::cpDone:
        return 0;
    case hostrix::cpUsage:
        return ExitUsage;
    case hostrix::cpRun:
        break;
    }
    CatchInterrupt();
    return hostrix::RunQueryBatch(options, StopRequested);
}
