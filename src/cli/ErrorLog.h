// The standard error of hostrix-cli: whole lines from any thread, and one progress line.
#pragma once

#include <string>

namespace hostrix {

// Writes lines to standard error, one writer at a time.
class TErrorLog
{
public:
    // Writes `AText` and a line end; clears a progress line first when one is shown.
    void WriteLine(const std::string& AText);
    // Shows `AText` as the progress line in place of the previous one; empty clears it.
    void ShowProgress(const std::string& AText);

private:
    bool progressShown_ = false;
};

} // namespace hostrix
