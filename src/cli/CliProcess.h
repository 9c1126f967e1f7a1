// What hostrix-cli asks of its process: room for its open files, and the signals that stop
// a run.
#pragma once

#include <atomic>

namespace hostrix {

// Raises the soft open-file limit as far as `AJobs` workers need (up to the hard limit);
// false, with a message on standard error, when the hard limit is lower.
bool MakeRoomForJobs(int AJobs);

// From now on the first SIGINT sets the flag that CliStopRequested gives; the default action
// is back for a second one.
void CatchStopSignals();
const std::atomic<bool>& CliStopRequested();

} // namespace hostrix
