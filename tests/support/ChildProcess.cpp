#include "support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hostrix::test {

ChildRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const ChildInput& input)
{
    int inPipe[2];
    int outPipe[2];
    int errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Everything the child needs is made before the fork: a child of a threaded test
    // program may only call async-signal-safe functions.
    std::vector<std::string> copies = args;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& gone : input.unset) {
            dropped = dropped || gone == name;
        }
        for (const std::string& added : input.env) {
            dropped = dropped || added.substr(0, added.find('=')) == name;
        }
        if (!dropped) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), input.env.begin(), input.env.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Small inputs fit the pipe's buffer, so this write does not block.
    if (!input.stdinText.empty() &&
        write(inPipe[1], input.stdinText.data(), input.stdinText.size()) < 0) {
        ADD_FAILURE() << "write to standard input failed";
    }
    close(inPipe[1]);

    ChildRun result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + input.limit;
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The interrupt condition is asked after every wait, with or without output.
        if (poll(fds, 2, 100) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                    char buffer[4096];
                    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        into[i]->append(buffer, static_cast<std::size_t>(n));
                    } else {
                        close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
        }
        // Asked on after the signal too, so that a test can follow the output.
        if (input.onOut && input.onOut(result.out) && !interrupted) {
            interrupted = true;
            kill(child, input.stopSignal);
        }
    }
    if (open > 0) {
        ADD_FAILURE() << program << " did not end within " << input.limit.count() << " s";
        kill(child, SIGKILL);
        for (const pollfd& fd : fds) {
            if (fd.fd >= 0) {
                close(fd.fd);
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace hostrix::test
