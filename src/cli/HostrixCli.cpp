// Program entry of the terminal tool: `hostrix-cli [OPTIONS] HOST...` runs the window's server
// query for each HOST and prints its outcome lines (UTF-8) or one JSON object a host.
#include "cli/CliOptions.h"
#include "cli/CliProcess.h"
#include "cli/QueryScheduler.h"

#include <cstddef>
#include <limits>

int main(int argc, char** argv)
{
    constexpr int ExitUsage = 2;
    hostrix::TCliOptions options;
    switch (hostrix::ParseCliOptions(argc, argv, options)) {
    case hostrix::cpDone:
        return 0;
    case hostrix::cpUsage:
        return ExitUsage;
    case hostrix::cpRun:
        break;
    }
    // A host list is read as the survey goes: each of the jobs may start a worker.
    const std::size_t hosts = options.File.empty() ? options.Hosts.size()
                                                   : std::numeric_limits<std::size_t>::max();
    if (!hostrix::MakeRoomForJobs(options.Jobs, hosts)) {
        return ExitUsage;
    }
    hostrix::CatchStopSignals();
    const int status = hostrix::RunQueryBatch(options, hostrix::CliStopRequested());
    // Stopped: the status a shell gives a program that the signal ended (130 for Ctrl-C).
    const int signal = hostrix::CliStopSignal();
    return signal != 0 ? 128 + signal : status;
}
