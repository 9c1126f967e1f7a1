// Helpers for the SOCKS tests: a scratch folder and a real proxy server run as a child
// process on a loopback port, both cleaned up by their destructors, also when a test fails.
#pragma once

#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hostrix::test {

// The full path of an installed program, searched in PATH and the system folders (a
// non-root PATH often lacks /usr/sbin, where danted lives); empty when it is missing.
inline std::string FindProgram(const std::string& name)
{
    std::string folders = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) {
        folders = std::string(path) + ":" + folders;
    }
    std::istringstream in(folders);
    std::string folder;
    while (std::getline(in, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hostrix-socks-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            // A server that drops its privileges must still write its log here.
            std::filesystem::permissions(path_, std::filesystem::perms::all);
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A server run in the foreground as a child process, its output going to `logFile`. Stopped
// (SIGTERM, then SIGKILL if it lingers) and reaped by the destructor.
class PeerProcess
{
public:
    PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile)
        : logFile_(logFile)
    {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess()
    {
        if (pid_ <= 0 || Exited()) {
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && !Exited(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Exited()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Waits up to 10 s until something accepts connections on 127.0.0.1:port; false when the
    // process could not start, ended, or never listened.
    bool WaitListening(std::uint16_t port)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !Exited() && std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // What the server wrote, for failure messages.
    std::string Log() const
    {
        std::ifstream in(logFile_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    bool Exited()
    {
        if (exited_) {
            return true;
        }
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        exited_ = r == pid_ || (r < 0 && errno == ECHILD);
        return exited_;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    std::filesystem::path logFile_;
};

} // namespace hostrix::test
