/// @file
/// Whole files: reading one into memory, and replacing one in a single step.
#pragma once

#include <string>

namespace hostrix {

/// Who may read a file that WriteFileAtomically makes.
enum TFileAccess
{
    faShared,   ///< mode 0666 less the umask, as for any new file
    faOwnerOnly ///< exactly mode 0600, whatever the umask: for secrets such as cookies
};

/// Reads the whole of `AFile` into `AContent`. Gives 0, or the errno value of the call that
/// failed (a folder gives EISDIR); `AContent` is empty then.
int ReadWholeFile(const std::string& AFile, std::string& AContent);

/// Writes `AContent` to `AFile` in one step: a new file beside it (same folder, so the same
/// file system), flushed to disk, then renamed over `AFile`. A reader sees the old file or
/// the whole new one, never a part. Gives why it failed (nothing is left behind then), or
/// empty; `AError`, where given, receives the errno value of the call that failed (0 when
/// the file was written).
std::string WriteFileAtomically(const std::string& AFile, const std::string& AContent,
                                TFileAccess AAccess = faShared, int* AError = nullptr);

} // namespace hostrix
