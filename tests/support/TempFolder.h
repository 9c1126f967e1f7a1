// A folder of its own for the files a test writes, and reading them back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hostrix::test {

// A fresh folder under the system's temporary folder ("<prefix>-XXXXXX"), removed with its
// files when the object goes. Raises std::runtime_error when no folder can be made.
class TempFolder
{
public:
    explicit TempFolder(const std::string& APrefix = "hostrix-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path of `AName` inside the folder.
    std::string File(const std::string& AName) const { return (path_ / AName).string(); }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& APath);

} // namespace hostrix::test
