// Runs a program of the build as a child process and collects what it prints.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace hostrix::test {

struct ChildRun
{
    int exitCode = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct ChildInput
{
    std::string stdinText{};          // fed to standard input, then closed
    std::vector<std::string> env{};   // NAME=VALUE added to the environment
    std::vector<std::string> unset{}; // names removed from the environment
    // Asked often with the output so far; the first true sends stopSignal.
    std::function<bool(const std::string&)> onOut{};
    int stopSignal = SIGINT;
    std::chrono::seconds limit{60}; // killed, and a test failure, after it
};

// Runs `program` with `args`, collecting both output streams until it closes them.
ChildRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const ChildInput& input = {});

} // namespace hostrix::test
