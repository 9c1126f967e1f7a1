// The queries of one run of hostrix-cli: the workers, results in input order through a
// bounded window, the progress line and the stop on a signal; or, with --from, the results
// of earlier runs read back.
#pragma once

#include "cli/CliOptions.h"

#include <atomic>
#include <cstddef>

namespace hostrix {

// Exit statuses beside 0 (every query showed the Server value), 1 (a query showed the error
// line) and 2 (wrong usage).
inline constexpr int ExitReportFailed = 3; // the --report file could not be written
inline constexpr int ExitOutputFailed = 4; // a result line could not be written
inline constexpr int ExitStopped = 130;    // stopped by a signal

// How many results may wait behind the oldest one still running: a host that hangs holds
// back at most this many finished ones (the workers wait then) and never the whole output.
std::size_t ReorderWindowOf(int AJobs);

// Runs every host of `AOptions` (the HOST arguments, then the host list read as workers need
// hosts), writing each result in input order as soon as it and all before it are done. Once
// `AStop` is set no further query starts; the ones in flight end and are written. Gives the
// exit status.
int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop);

} // namespace hostrix
