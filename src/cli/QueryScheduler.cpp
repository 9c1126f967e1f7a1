#include "cli/QueryScheduler.h"

#include "cli/ErrorLog.h"
#include "cli/QueryOutput.h"
#include "cli/QueryWorker.h"
#include "cli/SurveyOutput.h"
#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "core/IdFinally.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop)
{
    const std::size_t total = AOptions.Hosts.size();
    std::vector<std::optional<TQueryResult>> results(total);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;    // the first host that no worker has taken
    std::size_t running = 0; // workers that still run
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

    const auto work = [&] {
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
                if (next == total || AStop.load()) {
                    break;
                }
                index = next++;
            }
            TQueryResult result = worker.Run(AOptions.Hosts[index]);
            const std::lock_guard<std::mutex> guard(lock);
            results[index] = std::move(result);
            changed.notify_all();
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
    std::size_t printed = 0;
    const bool survey = AOptions.Summary || !AOptions.ReportFile.empty();
    std::vector<TSurveyHost> surveyed;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        std::string output;
        for (; printed < total && results[printed].has_value(); ++printed) {
            const TQueryResult& result = *results[printed];
            anyError = anyError || !result.Outcome.ServerFound;
            output += AOptions.Json ? FormatQueryJson(AOptions.Hosts[printed], result)
                                    : FormatQueryText(result, AOptions.Chain);
            if (survey) {
                surveyed.push_back(SurveyHostOf(AOptions.Hosts[printed], result));
            }
            results[printed].reset();
        }
        // Workers only take hosts in order and finish what they took, so once none runs,
        // everything taken has been printed.
        const bool finished = running == 0;
        guard.unlock();
        if (!output.empty()) {
            std::fwrite(output.data(), 1, output.size(), stdout);
            std::fflush(stdout);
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
    if (AStop.load()) {
        return 130;
    }
    if (!surveyWritten) {
        return 3;
    }
    return anyError || jarFailed ? 1 : 0;
}

} // namespace hostrix
