/*
 * Makes a uniquely named temporary folder for a test, lists and reads files, and deletes the
 * folder when its object is destroyed.
 */
#include "support/TempFolder.h"

#include "core/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <stdlib.h>

namespace hostrix::test {

TempFolder::TempFolder(const std::string& APrefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in the buffer itself, so afterwards the pattern holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::filesystem::path& APath)
{
    std::string text;
    ReadWholeFile(APath.string(), text);
    return text;
}

} // namespace hostrix::test
