// The queries of one run of hostrix-cli: the workers, results in input order, the progress
// line and the stop on a signal.
#pragma once

#include "cli/CliOptions.h"

#include <atomic>

namespace hostrix {

// Runs every host of `AOptions`, printing each result in input order as soon as it and all
// before it are done. Once `AStop` is set no further query starts; the ones in flight end and
// are printed. Gives the exit status.
int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop);

} // namespace hostrix
