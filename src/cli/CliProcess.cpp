#include "cli/CliProcess.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace hostrix {

namespace {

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

} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& CliStopRequested()
{
    return StopRequested;
}

// Each worker holds a socket and the descriptor that wakes its connect, beside the few
// the program itself opens.
bool MakeRoomForJobs(int AJobs)
{
    const rlim_t needed = static_cast<rlim_t>(AJobs) * 2 + 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        std::fprintf(stderr,
                     "hostrix-cli: --jobs %d needs %llu open files, but the hard limit is %llu "
                     "(ulimit -Hn); use fewer jobs or raise the limit\n",
                     AJobs, static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit.rlim_max));
        return false;
    }
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("hostrix-cli: cannot raise the open-file limit");
        return false;
    }
    return true;
}

} // namespace hostrix
