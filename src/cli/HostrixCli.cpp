// Program entry of the terminal tool: `hostrix-cli [OPTIONS] HOST...` runs the window's server
// query for each HOST and prints its outcome lines (UTF-8) or one JSON object a host.
#include "cli/CliOptions.h"
#include "cli/CliProcess.h"
#include "cli/QueryScheduler.h"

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
    if (!hostrix::MakeRoomForJobs(options.Jobs)) {
        return ExitUsage;
    }
    hostrix::CatchStopSignals();
    return hostrix::RunQueryBatch(options, hostrix::CliStopRequested());
}
