// What hostrix-cli asks of its process: room for its open files, and the signals that stop
// a run.
#pragma once

#include <atomic>
#include <cstddef>

namespace hostrix {

// Raises the soft open-file limit as far as the workers of `AJobs` jobs over `AHosts` hosts
// need (up to the hard limit); false, with a message on standard error, when the hard limit
// is lower.
bool MakeRoomForJobs(int AJobs, std::size_t AHosts);

// From now on the first SIGINT, SIGTERM or SIGHUP (Ctrl-C, a job runner's stop, a closed
// terminal) sets the flag that CliStopRequested gives; the default action is back for a
// second one.
void CatchStopSignals();
const std::atomic<bool>& CliStopRequested();
// The signal that asked to stop; 0 when none came.
int CliStopSignal();

} // namespace hostrix
