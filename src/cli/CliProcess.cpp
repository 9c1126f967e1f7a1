#include "cli/CliProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace hostrix {

namespace {

std::atomic<bool> StopRequested{false};
std::atomic<int> StopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first stop signal asks the batch to stop; the default action is back for a second one
// of any of them.
void OnStopSignal(int ASignal)
{
    int none = 0;
    StopSignal.compare_exchange_strong(none, ASignal);
    StopRequested.store(true);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int signal : StopSignals) {
        sigaction(signal, &fallback, nullptr);
    }
}

} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : StopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : StopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

const std::atomic<bool>& CliStopRequested()
{
    return StopRequested;
}

int CliStopSignal()
{
    return StopSignal.load();
}

// Each worker holds a socket, the descriptor that wakes its connect and, while it resolves a
// name, the resolver's socket; the program itself needs a few more (standard streams, the
// files it reads and writes, the resolver's files).
bool MakeRoomForJobs(int AJobs, std::size_t AHosts)
{
    // No more workers start than there are hosts.
    const rlim_t workers =
        std::min<rlim_t>(static_cast<rlim_t>(AJobs), std::max<rlim_t>(AHosts, 1));
    const rlim_t needed = workers * 3 + 16;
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
