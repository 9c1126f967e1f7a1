#include "cli/QueryScheduler.h"

#include "cli/ErrorLog.h"
#include "cli/QueryOutput.h"
#include "cli/QueryWorker.h"
#include "cli/SurveyOutput.h"
#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "tcp/IdFinally.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {

namespace {

using Clock = std::chrono::steady_clock;

// Standard output (the results) could not be written.
constexpr int ExitOutputFailed = 4;

} // namespace

int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop)
{
    const std::size_t total = AOptions.Hosts.size();
    std::vector<std::optional<TQueryResult>> results(total);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;      // the first host that no worker has taken
    std::size_t running = 0;   // workers that still run
    bool outputFailed = false; // standard output took not all of what was written
    TErrorLog log;

    if (AOptions.Verbose && !AOptions.CookieText.empty()) {
        TIdCookieManager check;
        for (const TIdCookieFileProblem& problem : check.LoadCookieText(AOptions.CookieText)) {
            log.WriteLine("hostrix-cli: --cookie: " + AOptions.CookieFile + " line " +
                          std::to_string(problem.Line) + " skipped: " + problem.Reason);
        }
    }
    std::vector<std::string> jars; // each worker's cookies at its end, for -c
    bool jarFailed = false;

    bool workerFailed = false; // a worker could not be set up
    const auto serve = [&] {
        TQueryWorker worker(AOptions, log);
        TIdFinally keepCookies([&] {
            if (AOptions.CookieJar.empty()) {
                return;
            }
            std::string text;
            try {
                text = worker.CookieFileText();
            } catch (const EIdException& e) {
                // Without the local time offset no expiry can be judged; this worker's
                // cookies are not written rather than written wrong.
                log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
                const std::lock_guard<std::mutex> guard(lock);
                jarFailed = true;
                return;
            }
            const std::lock_guard<std::mutex> guard(lock);
            jars.push_back(std::move(text));
        });
        for (;;) {
            std::size_t index;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next == total || AStop.load() || outputFailed) {
                    break;
                }
                index = next++;
            }
            TQueryResult result = worker.Run(AOptions.Hosts[index]);
            const std::lock_guard<std::mutex> guard(lock);
            results[index] = std::move(result);
            changed.notify_all();
        }
    };
    // Run catches per query; what is left is a worker that could not be set up, whose hosts
    // the other workers take.
    const auto work = [&] {
        try {
            serve();
        } catch (const std::exception& e) {
            log.WriteLine(std::string("hostrix-cli: ") + e.what());
            const std::lock_guard<std::mutex> guard(lock);
            workerFailed = true;
        }
        const std::lock_guard<std::mutex> guard(lock);
        --running;
        changed.notify_all();
    };

    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(AOptions.Jobs), total);
    running = workers;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        threads.emplace_back(work);
    }

    const bool progress = !AOptions.File.empty() && ::isatty(STDERR_FILENO) == 1;
    const Clock::time_point start = Clock::now();
    Clock::time_point shown = start - std::chrono::seconds(1);
    bool anyError = false;
    std::size_t inOrder = 0; // every host before it has been printed
    std::size_t printed = 0;
    std::vector<bool> shownHosts(total);
    std::vector<bool> passedOver(total);
    bool stopSeen = false;
    const bool survey = AOptions.Summary || !AOptions.ReportFile.empty();
    std::vector<TSurveyHost> surveyed;
    const auto print = [&](std::size_t AIndex, std::string& AOutput) {
        const TQueryResult& result = *results[AIndex];
        anyError = anyError || !result.Outcome.ServerFound;
        AOutput += AOptions.Json ? FormatQueryJson(AOptions.Hosts[AIndex], result)
                                 : FormatQueryText(result, AOptions.Chain);
        if (survey) {
            surveyed.push_back(SurveyHostOf(AOptions.Hosts[AIndex], result));
        }
        results[AIndex].reset();
        shownHosts[AIndex] = true;
        ++printed;
    };
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        std::string output;
        // Once stopped, what is done is not held back behind a host that may never answer:
        // the hosts still in flight that hold done results back are passed over (and
        // printed when they end), the others keep their place.
        if (AStop.load() && !stopSeen) {
            stopSeen = true;
            std::size_t lastDone = inOrder;
            for (std::size_t i = inOrder; i < next; ++i) {
                if (results[i].has_value()) {
                    lastDone = i;
                }
            }
            for (std::size_t i = inOrder; i < lastDone; ++i) {
                passedOver[i] = !results[i].has_value();
            }
        }
        for (; inOrder < total &&
               (shownHosts[inOrder] || passedOver[inOrder] || results[inOrder].has_value());
             ++inOrder) {
            if (!shownHosts[inOrder] && results[inOrder].has_value()) {
                print(inOrder, output);
            }
        }
        for (std::size_t i = 0; stopSeen && i < inOrder; ++i) {
            if (passedOver[i] && !shownHosts[i] && results[i].has_value()) {
                print(i, output);
            }
        }
        // Workers only take hosts in order and finish what they took, so once none runs,
        // everything taken has been printed.
        const bool finished = running == 0;
        guard.unlock();
        if (!output.empty() && !outputFailed &&
            (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() ||
             std::fflush(stdout) != 0)) {
            const int error = errno;
            log.WriteLine(std::string("hostrix-cli: cannot write standard output: ") +
                          std::strerror(error));
            const std::lock_guard<std::mutex> failed(lock);
            outputFailed = true;
        }
        // Redrawn at most ten times a second.
        if (progress && (finished || Clock::now() - shown >= std::chrono::milliseconds(100))) {
            shown = Clock::now();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            char line[96];
            std::snprintf(line, sizeof line, "%zu/%zu done, %.1f queries/s", printed, total,
                          seconds > 0 ? static_cast<double>(printed) / seconds : 0.0);
            log.ShowProgress(finished ? "" : line);
        }
        guard.lock();
        if (finished) {
            break;
        }
        changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    guard.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!AOptions.CookieJar.empty()) {
        // The union of the workers' stores; a cookie that two workers hold comes from the
        // one that ended last.
        TIdCookieManager jar;
        for (const std::string& text : jars) {
            jar.LoadCookieText(text);
        }
        try {
            jar.SaveCookieFile(AOptions.CookieJar);
        } catch (const EIdException& e) {
            log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
            jarFailed = true;
        }
    }
    const bool surveyWritten = !survey || WriteSurveyOutputs(AOptions, surveyed);
    // The summary goes to standard output too.
    if (!outputFailed && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        log.WriteLine(std::string("hostrix-cli: cannot write standard output: ") +
                      std::strerror(errno != 0 ? errno : EIO));
        outputFailed = true;
    }
    if (AStop.load()) {
        return 130;
    }
    if (outputFailed) {
        return ExitOutputFailed;
    }
    if (!surveyWritten) {
        return 3;
    }
    return anyError || jarFailed || workerFailed || printed < total ? 1 : 0;
}

} // namespace hostrix
